// PollLoop.h: asking the server for the room's news: a poll at each tick of the chat window's
// timer, or, where the server holds polls, one held poll at a time and no ticks at all.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "BusyGuard.h"
#include "ChatState.h"
#include "HistoryCursor.h"
#include "RequestChannel.h"
#include "SessionLines.h"

namespace zorim {

// A held poll waits at most this long for the server's answer (the server's own limit,
// and room for a slow network).
inline constexpr int kHeldPollDeadlineMs = (kHeldPollLimitSeconds + 10) * 1000;
// A held poll that comes back empty this much sooner than the server's limit was not held
// (a server short of descriptors answers at once): the next waits for a tick's time.
inline constexpr int kHeldPollEarlyMs = (kHeldPollLimitSeconds - 5) * 1000;
inline constexpr int kTickMs = 10;
// After a failed held poll the server is asked again after this long, doubling up to
// kHoldRetryMaxMs.
inline constexpr int kHoldRetryFirstMs = 100;
inline constexpr int kHoldRetryMaxMs = 2000;

// What the loop's polls give the session.
struct PollEvents {
  std::function<void()> plain;  // a plain poll's reply is in LineBuffer
  // Posts, oldest first, with when each was written (Unix seconds; 0 when not told).
  std::function<void(const QList<QByteArray>& posts, const QList<qint64>& times)> posts;
  // A poll went through; runs `take` (which shows its reply) with the work that follows.
  std::function<void(const std::function<void()>& take)> succeeded;
  std::function<void(const QString& why)> failed;
  // False: the ticks can stop, the loop holds polls; true: it needs them again.
  std::function<void(bool)> ticksNeeded;
  // A held poll's reply says the room's member list is in another state (GEN) than the one
  // given to SetMembers.
  std::function<void(std::uint64_t)> membersChanged;
  // The server ended the session the held polls were asked for (SessionLines.h): the name
  // was taken off the room, or taken by another while the user was away, or is unknown.
  std::function<void(SessionAnswer)> sessionEnded;
};

class PollLoop {
 public:
  PollLoop(ChatState& state, RequestChannel& channel, BusyGuard& guard, PollEvents events);

  // A new login: whether to ask the server about history; or where the room's history
  // stood just before the join, on a server of that history version.
  void Begin(bool askHistory);
  void BeginAt(int version, const HistoryHeader& at);
  // Once the chat window is up: holds polls from now on, where the server can.
  void StartPushIfCan();
  // Leaving: the held poll is dropped and no more are held (ticks stop with the window;
  // polls already on their way still end as they would).
  void Stop();

  // A poll tick that the busy guard lets run. While as many requests as the channel allows
  // are open, a tick starts nothing: each runs to its reply or its deadline, so that even a
  // slow network gets its answers.
  void Tick();

  bool Pushing() const { return pushing_; }
  // Whether a timer drives the ticks: each tick's reply is then taken at the next tick
  // (RequestChannel::Harvest) when it is there by then.
  void SetHarvest(bool on) { harvest_ = on; }
  // The state (GEN) of the room's member list the client shows. Where the server follows
  // member lists (history version 3), each held poll names it, and is answered when the
  // list is in another state.
  void SetMembers(std::uint64_t generation) { members_ = generation; }
  // The session that claimed the user's name (its token; empty: none). Each held poll is
  // asked on its behalf, which tells the server its owner is still there.
  void SetSession(std::string token) { session_ = std::move(token); }
  const HistoryCursor& History() const { return history_; }
  // Since when polls have been failing (local time); invalid while they succeed.
  QDateTime FailingSince() const { return failingSince_; }

 private:
  Room CurrentRoom() const;
  void Probe(bool guarded);
  void ProbeEnded(const RequestOutcome& outcome, bool guarded);
  void PollEnded(const RequestOutcome& outcome, bool extended, quint64 round);
  void Take(const QList<QByteArray>& reply, bool extended, bool stale, bool* gotPosts = nullptr,
            bool timed = false);
  void Hold();
  void HoldEnded(const RequestOutcome& outcome, qint64 waitedMs, bool timed);
  void HoldFailed(const QString& why);
  void StopPushing();
  void Succeeded(const std::function<void()>& take);
  void Failed(const QString& why);

  ChatState& state_;
  RequestChannel& channel_;
  BusyGuard& guard_;
  PollEvents events_;
  HistoryCursor history_;
  QDateTime failingSince_;
  quint64 login_ = 0;       // raised by each login and leave: older replies are dropped
  quint64 round_ = 0;       // polls begun in this login
  quint64 takenRound_ = 0;  // the newest poll whose reply was taken
  bool active_ = false;     // in a room: polls may be held
  bool pushing_ = false;
  bool harvest_ = false;
  RequestId held_ = 0;
  std::optional<std::uint64_t> members_;
  std::string session_;
  int retryMs_ = kHoldRetryFirstMs;
  QTimer retry_;     // after a failed held poll
  QTimer nextHold_;  // after one that came back empty too soon
};

}  // namespace zorim
