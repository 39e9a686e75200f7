// BusyGuard.h: every rule about Busy: keeps the chat window's events from starting a
// request while one is in progress, remembers what they asked for, and gives up on a
// request that takes too long.
#pragma once

#include <functional>

#include "ChatState.h"

namespace zorim {

// What an event is to do.
enum class GuardAction {
  Run,     // carry it out now
  Wait,    // only counted or marked
  GiveUp,  // counted, and the request in progress has waited too long: abandon it
};

// The requests that set Busy.
enum class BusyKind { Poll, Send, Leave, Login };

class BusyGuard {
 public:
  explicit BusyGuard(ChatState& state) : state_(state) {}

  // Poll tick: Run when the poll is to run now. While busy it only counts, and after ten
  // counted ticks it declares the waiting request over (Busy = 0, GiveUp).
  GuardAction Tick();
  // Send button: Run when the message is to be sent now; while busy it marks a pending
  // send, counts, and after more than 100 counts clears Busy (GiveUp).
  GuardAction SendClick();
  // Enter in the message field: true to send now; while busy it marks a pending send.
  bool EnterKey();

  // A request begins: Busy = 1.
  void Started() { state_.Busy = 1; }
  // A request has ended. Busy = 0 after a success, after a poll that got as far as its
  // connect (the poll clears Busy with its disconnect), and after a failed login, so that
  // the user can try again; any other failure leaves Busy set for the watchdog.
  void Ended(BusyKind kind, bool connected, bool ok);

  // The pending work after a poll that succeeded: a pending send, then the tick count is
  // reset. A send that throws leaves the rest undone.
  void RunPending(const std::function<void()>& send);

 private:
  ChatState& state_;
};

}  // namespace zorim
