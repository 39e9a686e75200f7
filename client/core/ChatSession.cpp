// ChatSession.cpp: poll, send, leave and login.
#include "ChatSession.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include "HistoryLines.h"
#include "RequestLines.h"
#include "Startup.h"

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
    : state_(state), channel_(channel), hook_(hook), guard_(state) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  QObject::connect(&retry_, &QTimer::timeout, [this] {
    // In a room the next good poll says when the server is back.
    if (!inRoom_) Resume();
  });
}

void ChatSession::TmNewTimer() {
  hook_.Guarded([this] {
    switch (guard_.Tick()) {
      case GuardAction::Run:
        return Poll();
      case GuardAction::GiveUp:
        return GiveUp();
      case GuardAction::Wait:
        return;
    }
  });
}

void ChatSession::BtnWriteClick() {
  hook_.Guarded([this] {
    switch (guard_.SendClick()) {
      case GuardAction::Run:
        return Send();
      case GuardAction::GiveUp:
        return GiveUp();
      case GuardAction::Wait:
        return;
    }
  });
}

void ChatSession::EtTextKeyPress(char key) {
  if (key != '\r') return;
  hook_.Guarded([this] {
    if (guard_.EnterKey()) Send();
  });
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

void ChatSession::Poll() {
  if (history_.ProbeDue()) return Probe();
  guard_.Started();
  const quint64 round = ++pollRound_;
  const bool extended = history_.Extended();
  poll_ = channel_.RunRequest({history_.PollLine(CurrentRoom(state_))}, history_.Reader(),
                              [this, round, extended](const RequestOutcome& outcome) {
                                // A poll given up on: its reply is old news.
                                if (round == pollRound_) PollEnded(outcome, extended);
                              });
}

void ChatSession::PollEnded(const RequestOutcome& outcome, bool extended) {
  poll_ = 0;
  guard_.Ended(BusyKind::Poll, outcome.connected, outcome.ok);
  if (!outcome.ok) {
    history_.PollFailed();
    return PollFailed(outcome.error);
  }
  PollSucceeded([&] {
    const PollResult result = history_.Take(outcome.reply, extended);
    switch (result.kind) {
      case PollResult::Kind::Plain:
        state_.LineBuffer = result.line;
        return ShowPollReply();
      case PollResult::Kind::Posts:
        return ShowPosts(result.posts);
      case PollResult::Kind::Nothing:
        return;
    }
  });
}

// Asks the server whether it keeps history; a tick of its own, under the busy rules as a
// poll. A server without history closes the connection with no reply, which is an answer
// and no failure.
void ChatSession::Probe() {
  guard_.Started();
  const quint64 round = ++pollRound_;
  poll_ = channel_.RunRequest(
      {QByteArray(kHistoryProbeLine.data(), kHistoryProbeLine.size())}, OneLine(),
      [this, round](const RequestOutcome& outcome) {
        if (round != pollRound_) return;
        poll_ = 0;
        const bool refused = !outcome.ok && outcome.closedEarly && outcome.reply.isEmpty();
        guard_.Ended(BusyKind::Poll, outcome.connected, outcome.ok || refused);
        if (!outcome.ok && !refused) return PollFailed(outcome.error);
        PollSucceeded([&] {
          history_.Probed(outcome.ok ? std::optional(outcome.reply.value(0)) : std::nullopt);
        });
      });
}

// The end of a poll tick that went through: its reply, then what waited.
void ChatSession::PollSucceeded(const std::function<void()>& take) {
  pollsFailingSince_ = QDateTime();
  hook_.Succeeded();
  hook_.Guarded([&] {
    take();
    Resume();  // the server answers again: what waited goes out before anything newer
    guard_.RunPending([this] { Send(); });
  });
}

void ChatSession::ShowPollReply() {
  const QByteArray& line = state_.LineBuffer;
  if (line.isEmpty() || line.front() == '#' || line == state_.LastShown) return;
  state_.LastShown = line;
  if (view_) view_->AppendToLog(line);
  if (SenderOf(line) != state_.UserName && view_) view_->ShowNotice(line);
}

// Posts from the history, in order: each one shows, a repeat too; the popup shows the
// newest of another user.
void ChatSession::ShowPosts(const QList<QByteArray>& posts) {
  const QByteArray* notice = nullptr;
  for (const QByteArray& line : posts) {
    state_.LineBuffer = line;
    if (line.isEmpty() || line.front() == '#') continue;
    state_.LastShown = line;
    if (view_) view_->AppendToLog(line);
    if (SenderOf(line) != state_.UserName) notice = &line;
  }
  if (notice && view_) view_->ShowNotice(*notice);
}

// The watchdog has cleared Busy: what it stood for is dropped, so that a server that holds
// connections cannot make them pile up.
void ChatSession::GiveUp() {
  if (poll_ != 0) {
    channel_.Abandon(poll_);
    poll_ = 0;
    ++pollRound_;
    history_.PollFailed();
    PollFailed(QStringLiteral("no answer in time"));
  }
  if (sending_) {
    channel_.Abandon(sendId_);
    sending_ = false;
    ++sendRound_;
    ItemFailed(QStringLiteral("no answer in time"));
  }
}

void ChatSession::Send() {
  const Room room = CurrentRoom(state_);
  const QByteArray text = view_ ? view_->TakeMessageText() : QByteArray();
  state_.LineBuffer = Bytes(TrimTrailingBlanks(PostLine(room, Str(state_.UserName), Str(text))));
  Item item;
  // A blank message opens and closes a connection without a line; behind others that
  // wait it has no point at all.
  if (state_.LineBuffer != Bytes(BlankPostLine(room, Str(state_.UserName)))) {
    item.lines.append(state_.LineBuffer);
    item.shown = state_.LineBuffer.mid(state_.MembersFile.size() + state_.DialogFile.size() + 2);
  } else if (held_ || !outbox_.empty()) {
    return;
  }
  Queue(std::move(item));
}

// Leaving, top to bottom. A failure to read the settings again stops it before the chat
// window hides and before the server is told.
void ChatSession::Leave() {
  if (view_) view_->ShowLogin();
  const StartupSettings settings = RunStartup(channel_, hook_, settingsPath_);
  if (view_) view_->SettingsRead(settings);
  if (view_) view_->HideChat();
  inRoom_ = false;
  pollsFailingSince_ = QDateTime();
  Queue(LeaveItem(state_.UserName));
}

void ChatSession::Kick(const QByteArray& userName) {
  hook_.Guarded([&] { Queue(LeaveItem(userName)); });
}

void ChatSession::PollFailed(const QString& why) {
  if (!pollsFailingSince_.isValid()) pollsFailingSince_ = QDateTime::currentDateTime();
  hook_.AppException(why);
}

int ChatSession::WaitingMessages() const {
  int waiting = 0;
  for (const Item& item : outbox_) waiting += !item.leave && !item.lines.isEmpty();
  return waiting;
}

ChatSession::Item ChatSession::LeaveItem(const QByteArray& userName) const {
  Item item;
  item.leave = true;
  for (const std::string& line : LeaveLines(CurrentRoom(state_), Str(userName))) {
    item.lines.append(Bytes(line));
  }
  return item;
}

void ChatSession::Queue(Item item) {
  item.id = ++lastItem_;
  outbox_.push_back(std::move(item));
  if (held_) MarkWaiting();
  SendNext();
}

void ChatSession::SendNext() {
  if (sending_ || held_ || outbox_.empty()) return;
  sending_ = true;
  guard_.Started();
  const quint64 round = ++sendRound_;
  sendId_ = channel_.RunRequest(outbox_.front().lines, NoReply(),
                                [this, round](const RequestOutcome& outcome) {
                                  if (round == sendRound_) ItemEnded(outcome);
                                });
}

void ChatSession::Resume() {
  if (!held_) return;
  held_ = false;
  SendNext();
}

void ChatSession::ItemEnded(const RequestOutcome& outcome) {
  sending_ = false;
  sendId_ = 0;
  const Item& item = outbox_.front();
  guard_.Ended(item.leave ? BusyKind::Leave : BusyKind::Send, outcome.connected, outcome.ok);
  if (!outcome.ok) return ItemFailed(outcome.error);
  hook_.Succeeded();
  if (item.marked && view_) view_->ShowSent(item.id);
  outbox_.pop_front();
  if (outbox_.empty() && joinAfter_) {
    joinFailed_ = nullptr;
    std::exchange(joinAfter_, nullptr)();
  }
  SendNext();
}

void ChatSession::ItemFailed(const QString& why) {
  hook_.AppException(why);
  // A blank message has nothing to keep.
  if (outbox_.front().lines.isEmpty()) outbox_.pop_front();
  held_ = true;
  MarkWaiting();
  if (joinAfter_) {
    joinAfter_ = nullptr;
    if (auto failed = std::exchange(joinFailed_, nullptr)) hook_.Guarded(failed);
  }
  if (!ending_) retry_.start();
}

void ChatSession::MarkWaiting() {
  for (Item& item : outbox_) {
    if (item.leave || item.marked || item.lines.isEmpty()) continue;
    item.marked = true;
    if (view_) view_->ShowUnsent(item.id, item.shown);
  }
}

void ChatSession::Login(const QByteArray& userName, const QByteArray& password,
                        const QByteArray& roomName, std::function<void(LoginResult)> onResult,
                        std::function<void()> onFailed) {
  state_.UserName = userName;
  const Room room = RoomFiles(Str(roomName));
  state_.MembersFile = Bytes(room.membersFile);
  state_.DialogFile = Bytes(room.dialogFile);
  const QByteArray line = Bytes(JoinLine(room, Str(userName), Str(password)));
  auto join = [this, line, onResult, onFailed] {
    guard_.Started();
    channel_.RunRequest({line}, JoinReply(), [=, this](const RequestOutcome& outcome) {
      guard_.Ended(BusyKind::Login, outcome.connected, outcome.ok);
      loginReached_ = outcome.connected;
      if (!outcome.ok) {
        hook_.AppException(outcome.error);
        if (onFailed) hook_.Guarded(onFailed);
        return;
      }
      hook_.Succeeded();
      const LoginResult result = LoginResultOf(outcome.reply.value(0));
      if (result != LoginResult::Refused) {
        inRoom_ = true;
        history_.Begin(askHistory_);
      }
      hook_.Guarded([&] { onResult(result); });
    });
  };
  if (outbox_.empty()) return join();
  // A leave from before is still on its way: until it is out the server has the name on
  // its list, so the join goes after it.
  joinAfter_ = std::move(join);
  // Should the items before it fail, the server could not be reached.
  joinFailed_ = [this, onFailed] {
    loginReached_ = false;
    if (onFailed) onFailed();
  };
  Resume();
}

void ChatSession::LeaveBeforeExit(int waitMs) {
  ending_ = true;
  retry_.stop();
  joinAfter_ = nullptr;
  joinFailed_ = nullptr;
  if (inRoom_) {
    inRoom_ = false;
    Queue(LeaveItem(state_.UserName));
  }
  Resume();
  QElapsedTimer clock;
  clock.start();
  while (!outbox_.empty() && !held_ && clock.elapsed() < waitMs) {
    QEventLoop wait;
    QTimer::singleShot(10, &wait, &QEventLoop::quit);
    wait.exec();
  }
  if (!outbox_.empty()) hook_.Lost();
}

}  // namespace zorim
