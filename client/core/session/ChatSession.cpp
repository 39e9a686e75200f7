// ChatSession.cpp: the conductor between the windows, the poll loop and the outbox: login,
// send, leave, and what a poll's reply shows.
#include "ChatSession.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "Encoding.h"
#include "HistoryLines.h"
#include "RequestLines.h"
#include "SessionLines.h"
#include "Startup.h"
#include "StatusText.h"

namespace zorim {
namespace {

std::string Str(const QByteArray& bytes) { return bytes.toStdString(); }
QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

Room CurrentRoom(const ChatState& state) {
  return Room{Str(state.MembersFile), Str(state.DialogFile)};
}

// The sender of a message: the text before its first ":", or all but its last character.
QByteArray SenderOf(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  return colon >= 0 ? line.left(colon) : line.left(line.size() - 1);
}

}  // namespace

ChatSession::ChatSession(ChatState& state, RequestChannel& channel, ErrorHook& hook)
    : state_(state),
      channel_(channel),
      hook_(hook),
      guard_(state),
      outbox_(channel, guard_, hook),
      polls_(state, channel, guard_, [this](const PollDelivery& d) { PollDelivered(d); }) {
  // In a room with ticks the next good poll says when the server is back; a held poll may
  // not come back for a long while, so then the outbox tries again by itself.
  outbox_.SetRetryByTimer([this] { return !inRoom_ || polls_.Pushing(); });
  // Without ticks, what waited behind a send goes once the send is out.
  outbox_.SetOnSent([this](const Outbox::Item& item) {
    if (own_.Sent(item.id) && view_) view_->ShowSent(item.id);
    if (polls_.Pushing()) hook_.Guarded([this] { guard_.RunPending([this] { Send(); }); });
    if (view_) view_->StatusChanged();
  });
}

void ChatSession::TmNewTimer() {
  // What the last ticks asked for first: a reply there now ends its poll before the busy
  // rules look.
  channel_.Harvest();
  hook_.Guarded([this] {
    // A request the watchdog gave up on is not abandoned: it runs on to its reply or its
    // deadline on its connection, and the next tick may start another beside it.
    if (guard_.Tick() == GuardAction::Run) polls_.Tick();
  });
}

// The message shows the moment the user sends it, also while a request keeps the send
// itself waiting (the busy rules): a slow link must not leave the user wondering.
void ChatSession::BtnWriteClick() {
  hook_.Guarded([this] {
    const bool now = guard_.SendClick() == GuardAction::Run || Outage();
    Compose();
    if (now) Send();
  });
}

void ChatSession::EtTextKeyPress(char key) {
  if (key != '\r') return;
  hook_.Guarded([this] {
    const bool now = guard_.EnterKey() || Outage();
    Compose();
    if (now) Send();
  });
}

// While the server does not answer, a message goes to the outbox at once, where the user
// sees it waiting, instead of staying in the field until a poll goes through.
bool ChatSession::Outage() const {
  return inRoom_ && (polls_.FailingSince().isValid() || outbox_.Held());
}

bool ChatSession::FormClose() {
  if (ending_) return true;  // the program ends, and has taken care of leaving
  bool begun = false;
  hook_.Guarded([this, &begun] {
    Leave();
    begun = true;
  });
  return begun;
}

// A poll has ended: its reply shows, then what waited goes out.
void ChatSession::PollDelivered(const PollDelivery& delivery) {
  using Kind = PollDelivery::Kind;
  if (delivery.kind == Kind::SessionEnded) {
    return hook_.Guarded([&] { SessionEnded(delivery.session); });
  }
  if (delivery.kind == Kind::Outage) {
    hook_.NetworkFailure(delivery.why);
    // What waited for this poll goes to the outbox, as what is sent in an outage does: it
    // shows as waiting for the connection, and goes out once the server is back.
    if (inRoom_) hook_.Guarded([this] { Send(); });
  } else {
    hook_.Succeeded();
    hook_.Guarded([&] {
      if (delivery.kind == Kind::Line) ShowPollReply(delivery.line);
      if (delivery.kind == Kind::Posts) ShowPosts(delivery.posts, delivery.times);
      outbox_.Resume();  // the server answers again: what waited goes out before anything newer
      guard_.RunPending([this] { Send(); });
    });
  }
  FollowTicks();
  if (view_) view_->StatusChanged();
  if (delivery.members) FetchMembers();
}

// The window's timer runs while the polls need ticks: not while the server holds them.
void ChatSession::FollowTicks() {
  const PollState state = polls_.State();
  const bool ticks = state == PollState::Ticking;
  if (state == PollState::Idle || ticks == ticking_) return;
  ticking_ = ticks;
  if (view_) view_->SetTicking(ticks);
}

bool ChatSession::TakeOwn(const QByteArray& line) {
  const Arrival arrival = own_.Arrived(line);
  if (arrival.nowSent && view_) view_->ShowSent(*arrival.nowSent);
  return arrival.own;
}

void ChatSession::ShowPollReply(const QByteArray& line) {
  state_.LineBuffer = line;
  if (line.isEmpty() || line.front() == '#' || line == state_.LastShown) return;
  state_.LastShown = line;
  if (TakeOwn(line)) return;
  if (view_) view_->AppendToLog(line);
  if (SenderOf(line) != state_.UserName && view_) view_->ShowNotice(line);
}

// Posts from the history, in order: each one shows, a repeat too; the popup shows the
// newest of another user.
void ChatSession::ShowPosts(const QList<QByteArray>& posts, const QList<qint64>& times) {
  const QByteArray* notice = nullptr;
  for (qsizetype i = 0; i < posts.size(); ++i) {
    const QByteArray& line = posts[i];
    state_.LineBuffer = line;
    if (line.isEmpty() || line.front() == '#') continue;
    state_.LastShown = line;
    if (TakeOwn(line)) continue;
    if (view_) view_->AppendPostToLog(line, times.value(i));
    if (SenderOf(line) != state_.UserName) notice = &line;
  }
  if (notice && view_) view_->ShowNotice(*notice);
}

void ChatSession::Compose() {
  const Room room = CurrentRoom(state_);
  const QByteArray text = view_ ? view_->TakeMessageText() : QByteArray();
  state_.LineBuffer = Bytes(TrimTrailingBlanks(PostLine(room, Str(state_.UserName), Str(text))));
  Outbox::Item item;
  item.host = joinedHost_;
  // A blank message opens and closes a connection without a line; behind others that
  // wait it has no point at all.
  if (state_.LineBuffer != Bytes(BlankPostLine(room, Str(state_.UserName)))) {
    // Under a claimed name the post goes as the session's, numbered.
    item.lines.append(token_.empty()
                          ? state_.LineBuffer
                          : Bytes(AsLine(token_, nextPostId_++, Str(state_.LineBuffer))));
    item.shown = state_.LineBuffer.mid(state_.MembersFile.size() + state_.DialogFile.size() + 2);
    item.id = outbox_.MakeId();
    own_.Shown(item.id, item.shown);
    if (view_) view_->ShowSending(item.id, item.shown);
  } else if (outbox_.Held() || !outbox_.Empty() || !composed_.empty()) {
    return;
  }
  composed_.push_back(std::move(item));
}

// Only what Compose took: a send the busy rules kept waiting must not take what the user
// has typed since.
void ChatSession::Send() {
  while (!composed_.empty()) {
    Outbox::Item item = std::move(composed_.front());
    composed_.pop_front();
    outbox_.Add(std::move(item));
  }
}

// Leaving, top to bottom. A failure to read the settings again stops it before the chat
// window hides and before the server is told.
void ChatSession::Leave() {
  if (view_) view_->ShowLogin();
  const StartupSettings settings = RunStartup(channel_, hook_, settingsPath_, systemSettingsDir_);
  if (view_) view_->SettingsRead(settings);
  if (view_) view_->HideChat();
  inRoom_ = false;
  polls_.Stop();
  Send();  // the messages shown go out before the leave
  outbox_.Add(LeaveItem(state_.UserName));
  token_.clear();  // the leave ends the session
  polls_.SetSession({});
}

// The room's list is in another state: asked for, on a connection of its own beside the
// held poll, and shown.
void ChatSession::FetchMembers(int tries) {
  const quint64 login = logins_;
  channel_.RunRequest({Bytes(MembersLine(CurrentRoom(state_)))}, MembersReply(),
                      [this, login, tries](const RequestOutcome& outcome) {
                        if (login != logins_ || !inRoom_) return;
                        const auto list =
                            outcome.ok ? MemberList::FromListReply(outcome.reply) : std::nullopt;
                        if (!list) {
                          // The held poll now on its way names the new state; it may wait long
                          // before another change answers it, so the list is asked for again a few
                          // times.
                          polls_.SetMembers(kUnknownGeneration);
                          if (tries + 1 < kMembersTries)
                            AskMembersLater(kMembersRetryMs, tries + 1);
                          return;
                        }
                        polls_.SetMembers(list->first);
                        hook_.Guarded([&] { ShowMembers(list->second); });
                      });
}

void ChatSession::AskMembersLater(int ms, int tries) {
  const quint64 login = logins_;
  QTimer::singleShot(ms, &removal_, [this, login, tries] {
    if (login == logins_ && inRoom_) FetchMembers(tries);
  });
}

void ChatSession::ShowMembers(const QList<QByteArray>& names) {
  const MemberChanges changes = members_.Update(names);
  if (view_) {
    for (const QByteArray& name : changes.joined) {
      view_->AppendNote(MemberJoinedText(FromWire(name)));
    }
    for (const QByteArray& name : changes.left) {
      view_->AppendNote(MemberLeftText(FromWire(name)));
    }
    view_->ShowMembers(members_.Names());
  }
  if (members_.Contains(state_.UserName)) {
    removalSeen_ = false;
  } else if (!removalSeen_) {
    // One list without the name may be a hand edit caught half-way: a second look
    // decides.
    removalSeen_ = true;
    AskMembersLater(kRemovalCheckMs, 0);
  } else {
    Removed();
  }
}

// Taken off the room's list (a moderator's kick, or the operator): the user is told, and
// the login window comes back; no leave goes out, the name is no longer there to free. The
// settings are not read again here: that is for leaving, and a file that cannot be read
// must not keep the chat window open.
void ChatSession::Removed(const QString& why) {
  inRoom_ = false;
  composed_.clear();  // the name is no longer the user's to post under
  polls_.Stop();
  token_.clear();
  polls_.SetSession({});
  ticking_ = false;
  if (view_) view_->SetTicking(false);  // no poll while the user reads why
  const QString text = why.isEmpty() ? RemovedText(FromWire(state_.DialogFile.chopped(4))) : why;
  if (view_) view_->AppendNote(text);
  const quint64 login = logins_;
  QTimer::singleShot(kRemovedShownMs, &removal_, [this, login, text] {
    if (login != logins_ || inRoom_ || !view_) return;
    view_->ShowLogin();
    view_->HideChat();
    channel_.Harvest(false);  // no tick comes any more to take what the last ones asked
    view_->ShowRemoved(text);
  });
}

void ChatSession::SessionEnded(SessionAnswer answer) {
  if (!inRoom_) return;
  const QString room = FromWire(state_.DialogFile.chopped(4));
  if (answer == SessionAnswer::Removed) return Removed();
  Removed(answer == SessionAnswer::Taken ? NameTakenMeanwhileText(FromWire(state_.UserName), room)
                                         : SessionUnknownText(room));
}

void ChatSession::Kick(const QByteArray& userName) {
  hook_.Guarded([&] { outbox_.Add(LeaveItem(userName)); });
}

Outbox::Item ChatSession::LeaveItem(const QByteArray& userName) const {
  Outbox::Item item;
  item.leave = true;
  // The server the user joined has the name, whatever the settings say since: they are for
  // the next login.
  item.host = joinedHost_;
  // A leave (or a moderator's kick) under a claimed name goes as the session's.
  for (const std::string& line : LeaveLines(CurrentRoom(state_), Str(userName))) {
    const bool leave = line.starts_with('-');
    item.lines.append(Bytes(leave && !token_.empty() ? AsLine(token_, std::nullopt, line) : line));
  }
  return item;
}

void ChatSession::Login(const QByteArray& userName, const QByteArray& password,
                        const QByteArray& roomName, std::function<void(LoginResult)> onResult,
                        std::function<void()> onFailed) {
  state_.UserName = userName;
  channel_.ForgetAddresses();  // a name is looked up once per login
  const Room room = RoomFiles(Str(roomName));
  state_.MembersFile = Bytes(room.membersFile);
  state_.DialogFile = Bytes(room.dialogFile);
  const QByteArray line = Bytes(JoinLine(room, Str(userName), Str(password)));
  auto join = [this, line, onResult, onFailed] {
    LearnWhereTheRoomStands([=, this] { Join(line, onResult, onFailed); });
  };
  if (outbox_.Empty()) return join();
  // A leave from before is still on its way: until it is out the server has the name on
  // its list, so the join goes after it. Should it fail, the server could not be reached.
  outbox_.WhenDrained(join, [this, onFailed] {
    loginReached_ = false;
    if (onFailed) onFailed();
  });
}

// Before the join: where the room's history stands, so that every post after the join is
// shown, those made while the join was on its way too. Any failure here only means that
// the polls find out for themselves after the join.
void ChatSession::LearnWhereTheRoomStands(std::function<void()> then) {
  before_.reset();
  oldestShown_ = 0;
  earlierShown_ = false;
  earlier_.clear();
  earlierTimes_.clear();
  plainServer_ = false;
  if (!askHistory_) return then();
  AskHistoryProbe(channel_, [this, then](const RequestOutcome&, const ProbeAnswer& probed) {
    const std::optional<int> version = probed.version;
    plainServer_ = probed.plain;
    if (!version) return then();
    const QByteArray ask = Bytes(HistoryPollLine(CurrentRoom(state_), std::nullopt));
    auto stands = std::make_shared<HistoryReplyReader>();
    channel_.RunRequest({ask}, HistoryReplyInto(stands), [=, this](const RequestOutcome& asked) {
      if (!asked.ok || !stands->History()) return then();
      const HistoryHeader& header = stands->History()->header;
      before_.emplace(*version, header);
      if (*version < kHistoryVersionTimes || header.newest == 0) return then();
      // The room's last posts, to show on entering; the polls go on from the newest.
      const std::uint64_t newest = header.newest;
      const std::uint64_t from = newest > kEarlierPosts ? newest - kEarlierPosts : 0;
      auto recent = std::make_shared<HistoryReplyReader>(true);
      channel_.RunRequest(
          {Bytes(HistoryPollLine(CurrentRoom(state_), from, {true, kEarlierPosts}))},
          HistoryReplyInto(recent), [this, then, newest, recent](const RequestOutcome& got) {
            oldestShown_ = newest + 1;
            for (const HistoryEntry& entry : got.ok && recent->History()
                                                 ? recent->History()->entries
                                                 : std::vector<HistoryEntry>()) {
              if (entry.seq > newest) continue;
              oldestShown_ = std::min(oldestShown_, entry.seq);
              earlier_.append(QByteArray::fromStdString(entry.text));
              earlierTimes_.append(entry.time.value_or(0));
            }
            then();
          });
    });
  });
}

void ChatSession::Join(const QByteArray& line, std::function<void(LoginResult)> onResult,
                       std::function<void()> onFailed) {
  guard_.Started();
  joiningName_ = state_.UserName;
  // A server that can keep sessions is asked to let the name be claimed: then no one else
  // can post or leave under it, and the server frees it when this client is gone.
  const bool claim = before_ && before_->first >= kHistoryVersionSessions;
  token_.clear();
  polls_.SetSession({});
  joining_ = channel_.RunRequest(
      {claim ? Bytes(ClaimLine(Str(line))) : line}, claim ? ClaimedJoinReply() : JoinReply(),
      [=, this](const RequestOutcome& outcome) {
        joining_ = 0;
        guard_.Ended(BusyKind::Login, outcome.connected, outcome.ok);
        loginReached_ = outcome.connected;
        if (!outcome.ok) {
          hook_.NetworkFailure(outcome.error);
          if (onFailed) hook_.Guarded(onFailed);
          return;
        }
        hook_.Succeeded();
        const LoginResult result = LoginResultOf(outcome.reply.value(0));
        if (result != LoginResult::Refused) {
          inRoom_ = true;
          ++logins_;
          own_.Clear();  // a new log
          removalSeen_ = false;
          members_.Reset(MemberList::FromJoinReply(outcome.reply));
          const QByteArray& last = outcome.reply.last();
          const auto claimed =
              claim ? ParseSessionReply(std::string_view(last.constData(), last.size()))
                    : std::nullopt;
          token_ = claimed && claimed->answer == SessionAnswer::Token ? claimed->token : "";
          nextPostId_ = 1;
          polls_.SetSession(token_);
          polls_.SetMembers(kUnknownGeneration);  // the first held poll is told it
          joinedHost_ = channel_.Host();
          if (before_) {
            polls_.BeginAt(before_->first, before_->second);
          } else {
            polls_.Begin(askHistory_ && !plainServer_);
          }
        }
        hook_.Guarded([&] { onResult(result); });
        if (inRoom_) hook_.Guarded([this] { ShowEarlier(); });
        if (inRoom_ && view_) view_->ShowMembers(members_.Names());
        if (inRoom_) {
          ticking_ = true;  // the chat window's timer runs from its opening
          polls_.StartPushIfCan();
          FollowTicks();
        }
      },
      RequestLimits{kRequestTimeoutMs, kJoinAfterWrittenMs});
}

void ChatSession::ShowEarlier() {
  earlierShown_ = true;
  if (!view_ || earlier_.isEmpty()) return;
  for (qsizetype i = 0; i < earlier_.size(); ++i) {
    const QByteArray& line = earlier_[i];
    if (line.isEmpty() || line.front() == '#') continue;
    view_->AppendPostToLog(line, earlierTimes_.value(i));
  }
  view_->AppendNote(CameInLogLine());
  earlier_.clear();
  earlierTimes_.clear();
}

void ChatSession::LogAtTop() {
  if (!inRoom_ || !earlierShown_ || loadingEarlier_ || oldestShown_ <= 1) return;
  const std::uint64_t before = oldestShown_;
  const std::uint64_t from = before > kEarlierPosts + 1 ? before - kEarlierPosts - 1 : 0;
  const quint64 login = logins_;
  loadingEarlier_ = true;
  auto read = std::make_shared<HistoryReplyReader>(true);
  channel_.RunRequest({Bytes(HistoryPollLine(CurrentRoom(state_), from, {true, kEarlierPosts}))},
                      HistoryReplyInto(read),
                      [this, login, before, from, read](const RequestOutcome& asked) {
                        loadingEarlier_ = false;
                        if (login != logins_ || !inRoom_ || !asked.ok || !read->History()) return;
                        QList<QByteArray> lines;
                        QList<qint64> times;
                        std::uint64_t oldest = before;
                        for (const HistoryEntry& entry : read->History()->entries) {
                          if (entry.seq >= before) continue;
                          oldest = std::min(oldest, entry.seq);
                          if (entry.text.empty() || entry.text.front() == '#') continue;
                          lines.append(QByteArray::fromStdString(entry.text));
                          times.append(entry.time.value_or(0));
                        }
                        // Nothing kept before these: the history starts here, and no more is asked.
                        oldestShown_ = oldest == before || oldest > from + 1 ? 1 : oldest;
                        if (view_ && !lines.isEmpty()) view_->PrependPostsToLog(lines, times);
                      });
}

void ChatSession::LeaveBeforeExit(int waitMs) {
  ending_ = true;
  outbox_.Ending();
  polls_.Stop();
  if (inRoom_) {
    inRoom_ = false;
    Send();
    outbox_.Add(LeaveItem(state_.UserName));
  } else if (joining_ != 0 && channel_.Written(joining_)) {
    // The server has the join's line and may have taken it: the name is freed again.
    channel_.Abandon(std::exchange(joining_, 0));
    outbox_.Add(LeaveItem(joiningName_));
  }
  outbox_.Resume();
  QElapsedTimer clock;
  clock.start();
  while (!outbox_.Empty() && !outbox_.Held() && clock.elapsed() < waitMs) {
    QEventLoop wait;
    QTimer::singleShot(10, &wait, &QEventLoop::quit);
    wait.exec();
  }
  if (!outbox_.Empty()) hook_.Lost();
}

}  // namespace zorim
