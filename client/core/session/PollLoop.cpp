// PollLoop.cpp: ticks of polls, and held polls where the server holds them.
#include "PollLoop.h"

#include <QElapsedTimer>
#include <algorithm>
#include <memory>

namespace zorim {

PollLoop::PollLoop(ChatState& state, RequestChannel& channel, BusyGuard& guard,
                   std::function<void(const PollDelivery&)> delivered)
    : chat_(state), channel_(channel), guard_(guard), delivered_(std::move(delivered)) {
  retry_.setSingleShot(true);
  QObject::connect(&retry_, &QTimer::timeout, [this] {
    state_ = PollState::Probing;
    Probe(false);
  });
  nextHold_.setSingleShot(true);
  nextHold_.setInterval(kTickMs);
  QObject::connect(&nextHold_, &QTimer::timeout, [this] { Hold(); });
}

Room PollLoop::CurrentRoom() const {
  return Room{chat_.MembersFile.toStdString(), chat_.DialogFile.toStdString()};
}

void PollLoop::Start(PollState state) {
  Stop();
  ++login_;
  round_ = takenRound_ = 0;
  state_ = state;
}

void PollLoop::Begin(bool askHistory) {
  Start(PollState::Ticking);
  history_.Begin(askHistory);
}

void PollLoop::BeginAt(int version, const HistoryHeader& at) {
  Start(PollState::Ticking);
  history_.BeginAt(version, at);
}

void PollLoop::StartPushIfCan() {
  if (state_ != PollState::Ticking || !history_.Extended() || !history_.Synced() ||
      history_.ServerVersion() < 2) {
    return;
  }
  state_ = PollState::Holding;
  retryMs_ = kHoldRetryFirstMs;
  channel_.Harvest(false);  // no tick comes to take what the ticks asked for
  Hold();
}

void PollLoop::Stop() {
  channel_.Harvest(false);
  state_ = PollState::Idle;
  failingSince_ = QDateTime();
  retry_.stop();
  nextHold_.stop();
  if (held_ != 0) {
    channel_.Abandon(std::exchange(held_, 0));
    ++login_;  // a probe of the held polls' recovery means nothing now either
  }
}

void PollLoop::Tick() {
  if (Pushing() || channel_.OpenRequests() >= kMaxOpenRequests) return;
  if (history_.ProbeDue()) return Probe(true);
  guard_.Started();
  const quint64 round = ++round_;
  const quint64 login = login_;
  const QByteArray line = history_.PollLine(CurrentRoom());
  const RequestLimits limits{kRequestTimeoutMs, 0, harvest_};
  if (!history_.Extended()) {
    channel_.RunRequest(
        {line}, OneLine(),
        [this, login, round](const RequestOutcome& outcome) {
          if (login == login_) PollEnded(outcome, nullptr, round);
        },
        limits);
    return;
  }
  auto read = std::make_shared<HistoryReplyReader>();
  channel_.RunRequest(
      {line}, HistoryReplyInto(read),
      [this, login, round, read](const RequestOutcome& outcome) {
        if (login == login_) PollEnded(outcome, read.get(), round);
      },
      limits);
}

void PollLoop::PollEnded(const RequestOutcome& outcome, const HistoryReplyReader* read,
                         quint64 round) {
  guard_.Ended(BusyKind::Poll, outcome.connected, outcome.ok);
  const bool stale = round < takenRound_;
  if (!outcome.ok) {
    // An older poll that failed after a newer one went through says nothing of the server.
    if (stale) return;
    history_.PollFailed();
    return Deliver(Failed(outcome.error));
  }
  takenRound_ = std::max(takenRound_, round);
  const PollDelivery delivery = Succeeded(read ? history_.TakeExtended(*read, stale)
                                               : history_.TakePlain(outcome.reply.value(0), stale));
  StartPushIfCan();
  Deliver(delivery);
}

// Asks the server whether it keeps history. As a tick it runs under the busy rules as a
// poll; while holding polls, after a failure, it runs on its own. A server without history
// closes the connection with no reply, which is an answer and no failure.
void PollLoop::Probe(bool guarded) {
  if (guarded) guard_.Started();
  const quint64 login = login_;
  channel_.RunRequest({QByteArray(kHistoryProbeLine.data(), kHistoryProbeLine.size())}, OneLine(),
                      [this, login, guarded](const RequestOutcome& outcome) {
                        if (login == login_) ProbeEnded(outcome, guarded);
                      });
}

void PollLoop::ProbeEnded(const RequestOutcome& outcome, bool guarded) {
  const bool refused = !outcome.ok && outcome.closedEarly && outcome.reply.isEmpty();
  if (guarded) guard_.Ended(BusyKind::Poll, outcome.connected, outcome.ok || refused);
  if (!outcome.ok && !refused) {
    return Deliver(state_ == PollState::Probing ? BackOff(outcome.error) : Failed(outcome.error));
  }
  history_.Probed(outcome.ok ? std::optional(outcome.reply.value(0)) : std::nullopt);
  const PollDelivery delivery = Succeeded({});
  if (state_ == PollState::Probing) {
    if (history_.Extended() && history_.Synced() && history_.ServerVersion() >= 2) {
      state_ = PollState::Holding;
      Hold();
    } else {
      ToTicks();  // the server came back without held polls
    }
  }
  Deliver(delivery);
}

void PollLoop::Hold() {
  const quint64 login = login_;
  QElapsedTimer started;
  started.start();
  const int version = history_.ServerVersion();
  // Posts caught up after an outage or a sleep show the times they were written.
  const bool timed = version >= kHistoryVersionTimes;
  std::string line = HeldPollLine(
      CurrentRoom(), history_.Last(), version >= 3 ? members_ : std::optional<std::uint64_t>(),
      version >= kHistoryVersionEpochWait ? std::optional(history_.Epoch())
                                          : std::optional<std::uint64_t>(),
      timed);
  if (!session_.empty() && version >= kHistoryVersionSessions) {
    line = AsLine(session_, std::nullopt, line);
  }
  auto read = std::make_shared<HistoryReplyReader>(timed);
  held_ = channel_.RunRequest(
      {QByteArray::fromStdString(line)}, HistoryReplyInto(read),
      [this, login, started, read](const RequestOutcome& outcome) {
        if (login != login_) return;
        held_ = 0;
        HoldEnded(outcome, *read, started.elapsed());
      },
      RequestLimits{kHeldPollDeadlineMs});
}

void PollLoop::HoldEnded(const RequestOutcome& outcome, const HistoryReplyReader& read,
                         qint64 waitedMs) {
  if (!outcome.ok) return Deliver(BackOff(outcome.error));
  retryMs_ = kHoldRetryFirstMs;
  if (const auto session = read.History() ? std::nullopt : ParseSessionReply(read.Plain())) {
    // Back after the name was freed: the server has joined it again; the poll is asked anew
    // (and is answered at once: the list is in another state).
    if (session->answer == SessionAnswer::Back) {
      const PollDelivery delivery = Succeeded({});
      Hold();
      return Deliver(delivery);
    }
    state_ = PollState::Idle;
    PollDelivery ended;
    ended.kind = PollDelivery::Kind::SessionEnded;
    ended.session = session->answer;
    return Deliver(ended);
  }
  PollDelivery delivery = Succeeded(history_.TakeExtended(read, false));
  if (read.History()) {
    const std::optional<std::uint64_t> members = read.History()->header.members;
    if (members && members != members_) {
      members_ = members;  // asked for once; the list's own reply says it again
      delivery.members = members;
    }
  }
  if (!history_.Extended()) {
    ToTicks();  // the server took the line for a plain poll (it keeps no history now)
  } else if (delivery.posts.isEmpty() && waitedMs < kHeldPollEarlyMs) {
    nextHold_.start();
  } else {
    Hold();
  }
  Deliver(delivery);
}

PollDelivery PollLoop::BackOff(const QString& why) {
  state_ = PollState::BackingOff;
  history_.ProbeAgain();  // it may come back as another server
  retry_.start(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, kHoldRetryMaxMs);
  return Failed(why);
}

void PollLoop::ToTicks() {
  state_ = PollState::Ticking;
  retry_.stop();
  nextHold_.stop();
}

PollDelivery PollLoop::Succeeded(const PollResult& result) {
  failingSince_ = QDateTime();
  PollDelivery delivery;
  switch (result.kind) {
    case PollResult::Kind::Plain:
      delivery.kind = PollDelivery::Kind::Line;
      delivery.line = result.line;
      break;
    case PollResult::Kind::Posts:
      delivery.kind = PollDelivery::Kind::Posts;
      delivery.posts = result.posts;
      delivery.times = result.times;
      break;
    case PollResult::Kind::Nothing:
      break;
  }
  return delivery;
}

PollDelivery PollLoop::Failed(const QString& why) {
  if (!failingSince_.isValid()) failingSince_ = QDateTime::currentDateTime();
  PollDelivery delivery;
  delivery.kind = PollDelivery::Kind::Outage;
  delivery.why = why;
  return delivery;
}

void PollLoop::Deliver(const PollDelivery& delivery) {
  if (delivered_) delivered_(delivery);
}

}  // namespace zorim
