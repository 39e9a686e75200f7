// BusyGuard.cpp: the busy rules of the chat window's events and of the requests.
#include "BusyGuard.h"

namespace zorim {

GuardAction BusyGuard::Tick() {
  if (state_.Busy == 0) return GuardAction::Run;
  state_.BusyTicks += 1;
  if (state_.BusyTicks < 10) return GuardAction::Wait;
  state_.Busy = 0;
  return GuardAction::GiveUp;
}

GuardAction BusyGuard::SendClick() {
  if (state_.Busy == 0) return GuardAction::Run;
  state_.BusyTicks += 1;
  state_.PendingSend = 1;
  if (state_.BusyTicks <= 100) return GuardAction::Wait;
  state_.Busy = 0;
  return GuardAction::GiveUp;
}

bool BusyGuard::EnterKey() {
  if (state_.Busy == 0) return true;
  state_.PendingSend = 1;
  return false;
}

void BusyGuard::Ended(BusyKind kind, bool connected, bool ok) {
  if (ok || (kind == BusyKind::Poll && connected) || kind == BusyKind::Login) state_.Busy = 0;
}

void BusyGuard::RunPending(const std::function<void()>& send) {
  if (state_.PendingSend == 1) {
    send();
    state_.PendingSend = 0;
  }
  state_.BusyTicks = 0;
}

}  // namespace zorim
