// BusyGuard.h: keeps the chat window's events from starting a request while one is in
// progress, and remembers what they asked for.
#pragma once

#include <functional>

#include "ChatState.h"

namespace zorim {

class BusyGuard {
 public:
  explicit BusyGuard(ChatState& state) : state_(state) {}

  // Poll tick: true when the poll is to run now. While busy it only counts, and after
  // ten counted ticks it declares the waiting request over (Busy = 0).
  bool Tick();
  // Send button: true when the message is to be sent now; while busy it marks a pending
  // send, counts, and after more than 100 counts clears Busy.
  bool SendClick();
  // Enter in the message field: true to send now; while busy it marks a pending send.
  bool EnterKey();
  // Chat window closing: true to leave now; while busy it marks a pending close.
  bool Close();

  // The pending work after a poll that succeeded: a pending leave, then a pending send,
  // then the tick count is reset. An action that throws leaves the rest undone.
  void RunPending(const std::function<void()>& leave, const std::function<void()>& send);

 private:
  ChatState& state_;
};

}  // namespace zorim
