// BusyGuard.cpp: the busy rules of the chat window's events.
#include "BusyGuard.h"

namespace zorim {

// Decides whether a chat window event may act at once or must wait, from flags in the shared
// ChatState. Tick and SendClick add to the same BusyTicks; RunPending runs what was marked and
// then zeroes that count.
bool BusyGuard::Tick() {
  if (state_.Busy == 0) return true;
  state_.BusyTicks += 1;
  if (state_.BusyTicks >= 10) state_.Busy = 0;
  return false;
}

bool BusyGuard::SendClick() {
  if (state_.Busy == 0) return true;
  state_.BusyTicks += 1;
  state_.PendingSend = 1;
  if (state_.BusyTicks > 100) state_.Busy = 0;
  return false;
}

bool BusyGuard::EnterKey() {
  if (state_.Busy == 0) return true;
  state_.PendingSend = 1;
  return false;
}

bool BusyGuard::Close() {
  if (state_.Busy == 0) return true;
  state_.PendingClose = 1;
  return false;
}

void BusyGuard::RunPending(const std::function<void()>& leave, const std::function<void()>& send) {
  if (state_.PendingClose == 1) {
    // The flag is cleared after the call, so a leave that throws stays pending for the next
    // RunPending.
    leave();
    state_.PendingClose = 0;
  }
  if (state_.PendingSend == 1) {
    send();
    state_.PendingSend = 0;
  }
  state_.BusyTicks = 0;
}

}  // namespace zorim
