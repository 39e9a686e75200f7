// PollLoop.h: asking the server for the room's news: a poll at each tick of the chat window's
// timer, or, where the server holds polls, one held poll at a time and no ticks at all.
//
//   Idle        Begin                                   -> Ticking
//   Ticking     history synced, the server holds polls  -> Holding
//   Holding     a held poll failed                      -> BackingOff
//   BackingOff  the pause is over                       -> Probing
//   Probing     the server holds polls                  -> Holding
//               the server fails                        -> BackingOff
//               it holds none now                       -> Ticking
//   Holding     a reply that is no history              -> Ticking
//   any         Stop, the session ended by the server   -> Idle
//
// Every poll that ends is delivered to the session as one PollDelivery; the loop has taken
// its reply (and moved on) before, so the session only shows what it is given.
#pragma once

#include <QByteArray>
#include <QDateTime>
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

enum class PollState {
  Idle,        // not in a room: nothing is asked
  Ticking,     // each tick of the chat window polls (or probes, when the cursor says so)
  Holding,     // one held poll at a time, and no ticks
  BackingOff,  // a held poll failed: the server is asked again after a pause
  Probing,     // after the pause: whether the server still holds polls
};

// What one poll that ended gives the session.
struct PollDelivery {
  enum class Kind {
    Line,          // a plain poll's reply: `line`, under the rule of showing a repeat once
    Posts,         // posts from the history, oldest first, with their times
    Nothing,       // the poll went through, with nothing to show
    Outage,        // the poll failed: `why`
    SessionEnded,  // the server ended the session the held polls were asked for: `session`
  };
  Kind kind = Kind::Nothing;
  QByteArray line;
  QList<QByteArray> posts;
  QList<qint64> times;  // when each post was written (Unix seconds; 0 when not told)
  // A held poll's reply says the room's member list is in this other state (GEN).
  std::optional<std::uint64_t> members;
  QString why;
  SessionAnswer session = SessionAnswer::Unknown;
};

class PollLoop {
 public:
  PollLoop(ChatState& state, RequestChannel& channel, BusyGuard& guard,
           std::function<void(const PollDelivery&)> delivered);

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

  PollState State() const { return state_; }
  // Whether the server holds polls for the client now (no ticks needed).
  bool Pushing() const { return state_ != PollState::Idle && state_ != PollState::Ticking; }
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
  void Start(PollState state);
  void Probe(bool guarded);
  void ProbeEnded(const RequestOutcome& outcome, bool guarded);
  void PollEnded(const RequestOutcome& outcome, const HistoryReplyReader* read, quint64 round);
  void Hold();
  void HoldEnded(const RequestOutcome& outcome, const HistoryReplyReader& read, qint64 waitedMs);
  // A held poll or its probe failed: the server is asked again after a pause.
  PollDelivery BackOff(const QString& why);
  // Ticks again, the server holding no polls (now).
  void ToTicks();
  PollDelivery Failed(const QString& why);
  PollDelivery Succeeded(const PollResult& result);
  void Deliver(const PollDelivery& delivery);

  ChatState& chat_;
  RequestChannel& channel_;
  BusyGuard& guard_;
  std::function<void(const PollDelivery&)> delivered_;
  HistoryCursor history_;
  PollState state_ = PollState::Idle;
  QDateTime failingSince_;
  quint64 login_ = 0;       // raised by each login and leave: older replies are dropped
  quint64 round_ = 0;       // polls begun in this login
  quint64 takenRound_ = 0;  // the newest poll whose reply was taken
  bool harvest_ = false;
  RequestId held_ = 0;
  std::optional<std::uint64_t> members_;
  std::string session_;
  int retryMs_ = kHoldRetryFirstMs;
  QTimer retry_;     // BackingOff: until the probe
  QTimer nextHold_;  // Holding: after a held poll that came back empty too soon
};

}  // namespace zorim
