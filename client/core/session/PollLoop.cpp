// PollLoop.cpp: ticks of polls, and held polls where the server holds them.
#include "PollLoop.h"

#include <algorithm>

namespace zorim {

PollLoop::PollLoop(ChatState& state, RequestChannel& channel, BusyGuard& guard, PollEvents events)
    : state_(state), channel_(channel), guard_(guard), events_(std::move(events)) {
  retry_.setSingleShot(true);
  QObject::connect(&retry_, &QTimer::timeout, [this] { Probe(false); });
  nextHold_.setSingleShot(true);
  nextHold_.setInterval(kTickMs);
  QObject::connect(&nextHold_, &QTimer::timeout, [this] { Hold(); });
}

Room PollLoop::CurrentRoom() const {
  return Room{state_.MembersFile.toStdString(), state_.DialogFile.toStdString()};
}

void PollLoop::Begin(bool askHistory) {
  Stop();
  ++login_;
  round_ = takenRound_ = 0;
  active_ = true;
  history_.Begin(askHistory);
}

void PollLoop::BeginAt(int version, const HistoryHeader& at) {
  Stop();
  ++login_;
  round_ = takenRound_ = 0;
  active_ = true;
  history_.BeginAt(version, at);
}

void PollLoop::StartPushIfCan() {
  if (!active_ || pushing_ || !history_.Extended() || !history_.Synced() ||
      history_.ServerVersion() < 2) {
    return;
  }
  pushing_ = true;
  retryMs_ = kHoldRetryFirstMs;
  channel_.Harvest(false);  // no tick comes to take what the ticks asked for
  if (events_.ticksNeeded) events_.ticksNeeded(false);
  Hold();
}

void PollLoop::Stop() {
  channel_.Harvest(false);
  active_ = false;
  pushing_ = false;
  failingSince_ = QDateTime();
  retry_.stop();
  nextHold_.stop();
  if (held_ != 0) {
    channel_.Abandon(std::exchange(held_, 0));
    ++login_;  // a probe of the held polls' recovery means nothing now either
  }
}

void PollLoop::Tick() {
  if (pushing_ || channel_.OpenRequests() >= kMaxOpenRequests) return;
  if (history_.ProbeDue()) return Probe(true);
  guard_.Started();
  const quint64 round = ++round_;
  const quint64 login = login_;
  const bool extended = history_.Extended();
  channel_.RunRequest(
      {history_.PollLine(CurrentRoom())}, history_.Reader(),
      [this, login, round, extended](const RequestOutcome& outcome) {
        if (login == login_) PollEnded(outcome, extended, round);
      },
      RequestLimits{kRequestTimeoutMs, 0, harvest_});
}

void PollLoop::PollEnded(const RequestOutcome& outcome, bool extended, quint64 round) {
  guard_.Ended(BusyKind::Poll, outcome.connected, outcome.ok);
  const bool stale = round < takenRound_;
  if (!outcome.ok) {
    // An older poll that failed after a newer one went through says nothing of the server.
    if (stale) return;
    history_.PollFailed();
    return Failed(outcome.error);
  }
  takenRound_ = std::max(takenRound_, round);
  Succeeded([&] { Take(outcome.reply, extended, stale); });
  StartPushIfCan();
}

void PollLoop::Take(const QList<QByteArray>& reply, bool extended, bool stale, bool* gotPosts,
                    bool timed) {
  const PollResult result = history_.Take(reply, extended, stale, timed);
  switch (result.kind) {
    case PollResult::Kind::Plain:
      state_.LineBuffer = result.line;
      if (events_.plain) events_.plain();
      return;
    case PollResult::Kind::Posts:
      if (gotPosts) *gotPosts = !result.posts.isEmpty();
      if (events_.posts) events_.posts(result.posts, result.times);
      return;
    case PollResult::Kind::Nothing:
      return;
  }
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
    if (pushing_) return HoldFailed(outcome.error);
    return Failed(outcome.error);
  }
  Succeeded(
      [&] { history_.Probed(outcome.ok ? std::optional(outcome.reply.value(0)) : std::nullopt); });
  if (!pushing_) return;
  if (history_.Extended() && history_.Synced() && history_.ServerVersion() >= 2) {
    return Hold();
  }
  StopPushing();  // the server came back without held polls: ticks again
}

void PollLoop::Hold() {
  const quint64 login = login_;
  QElapsedTimer started;
  started.start();
  std::string line = HeldPollLine(
      CurrentRoom(), history_.Last(),
      history_.ServerVersion() >= 3 ? members_ : std::optional<std::uint64_t>(),
      history_.ServerVersion() >= kHistoryVersionEpochWait ? std::optional(history_.Epoch())
                                                           : std::optional<std::uint64_t>(),
      history_.ServerVersion() >= kHistoryVersionTimes);
  // Posts caught up after an outage or a sleep show the times they were written.
  const bool timed = history_.ServerVersion() >= kHistoryVersionTimes;
  if (!session_.empty() && history_.ServerVersion() >= kHistoryVersionSessions) {
    line = AsLine(session_, std::nullopt, line);
  }
  held_ = channel_.RunRequest(
      {QByteArray::fromStdString(line)}, HistoryPollReply(),
      [this, login, started, timed](const RequestOutcome& outcome) {
        if (login != login_) return;
        held_ = 0;
        HoldEnded(outcome, started.elapsed(), timed);
      },
      RequestLimits{kHeldPollDeadlineMs});
}

void PollLoop::HoldEnded(const RequestOutcome& outcome, qint64 waitedMs, bool timed) {
  if (!outcome.ok) return HoldFailed(outcome.error);
  retryMs_ = kHoldRetryFirstMs;
  const QByteArray& said = outcome.reply.value(0);
  if (const auto session = ParseSessionReply(std::string_view(said.constData(), said.size()))) {
    // Back after the name was freed: the server has joined it again; the poll is asked anew
    // (and is answered at once: the list is in another state).
    if (session->answer == SessionAnswer::Back) {
      Succeeded([] {});
      return Hold();
    }
    pushing_ = false;
    if (events_.sessionEnded) events_.sessionEnded(session->answer);
    return;
  }
  bool gotPosts = false;
  Succeeded([&] { Take(outcome.reply, true, false, &gotPosts, timed); });
  const QByteArray& first = outcome.reply.value(0);
  const auto header = ParseHistoryHeader(std::string_view(first.constData(), first.size()));
  if (header && header->members && header->members != members_) {
    members_ = header->members;  // asked for once; the list's own reply says it again
    if (events_.membersChanged) events_.membersChanged(*header->members);
  }
  if (!pushing_) return;
  // The server took the line for a plain poll (it keeps no history now): ticks again.
  if (!history_.Extended()) return StopPushing();
  if (!gotPosts && waitedMs < kHeldPollEarlyMs) return nextHold_.start();
  Hold();
}

void PollLoop::HoldFailed(const QString& why) {
  Failed(why);
  history_.ProbeAgain();  // it may come back as another server
  retry_.start(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, kHoldRetryMaxMs);
}

void PollLoop::StopPushing() {
  pushing_ = false;
  retry_.stop();
  nextHold_.stop();
  if (events_.ticksNeeded) events_.ticksNeeded(true);
}

void PollLoop::Succeeded(const std::function<void()>& take) {
  failingSince_ = QDateTime();
  if (events_.succeeded) events_.succeeded(take);
}

void PollLoop::Failed(const QString& why) {
  if (!failingSince_.isValid()) failingSince_ = QDateTime::currentDateTime();
  if (events_.failed) events_.failed(why);
}

}  // namespace zorim
