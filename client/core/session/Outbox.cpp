// Outbox.cpp: sending what the user made, in order, through outages.
#include "Outbox.h"

#include <QDateTime>

#include "ChatView.h"

namespace zorim {

Outbox::Outbox(RequestChannel& channel, BusyGuard& guard, ErrorHook& hook)
    : channel_(channel),
      guard_(guard),
      hook_(hook),
      now_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  QObject::connect(&retry_, &QTimer::timeout, [this] {
    if (!retryByTimer_ || retryByTimer_()) Resume();
  });
}

void Outbox::Add(Item item) {
  if (item.id == 0) item.id = MakeId();
  item.madeAt = now_();
  items_.push_back(std::move(item));
  if (held_) MarkWaiting();
  SendNext();
}

void Outbox::Resume() {
  if (!held_) return;
  held_ = false;
  SendNext();
}

void Outbox::Ending() {
  ending_ = true;
  retry_.stop();
  ForgetDrainWait();
}

void Outbox::WhenDrained(std::function<void()> drained, std::function<void()> failed) {
  drained_ = std::move(drained);
  drainFailed_ = std::move(failed);
  if (held_) return Resume();
  SendNext();
}

void Outbox::ForgetDrainWait() {
  drained_ = nullptr;
  drainFailed_ = nullptr;
}

int Outbox::WaitingMessages() const {
  int waiting = 0;
  for (const Item& item : items_) waiting += !item.leave && !item.lines.isEmpty();
  return waiting;
}

void Outbox::DropStaleLeaves() {
  const qint64 now = now_();
  for (auto it = items_.begin(); it != items_.end();) {
    if (!it->leave || now - it->madeAt < kLeaveShelfLifeMs) {
      ++it;
      continue;
    }
    hook_.Lost();  // one line in the log, even while failures keep coming
    it = items_.erase(it);
  }
}

void Outbox::SendNext() {
  if (sending_ || held_) return;
  DropStaleLeaves();
  if (items_.empty()) {
    if (drained_) {
      drainFailed_ = nullptr;
      std::exchange(drained_, nullptr)();
    }
    return;
  }
  sending_ = true;
  guard_.Started();
  channel_.RunRequestTo(items_.front().host, items_.front().lines, NoReply(),
                        [this](const RequestOutcome& outcome) { Ended(outcome); });
}

void Outbox::Ended(const RequestOutcome& outcome) {
  sending_ = false;
  const Item& item = items_.front();
  guard_.Ended(item.leave ? BusyKind::Leave : BusyKind::Send, outcome.connected, outcome.ok);
  if (!outcome.ok) return Failed(outcome.error);
  hook_.Succeeded();
  const Item sent = std::move(items_.front());
  items_.pop_front();
  if (onSent_) onSent_(sent);
  SendNext();
}

void Outbox::Failed(const QString& why) {
  hook_.NetworkFailure(why);
  // A blank message has nothing to keep.
  if (items_.front().lines.isEmpty()) items_.pop_front();
  held_ = true;
  MarkWaiting();
  if (drained_) {
    drained_ = nullptr;
    if (auto failed = std::exchange(drainFailed_, nullptr)) hook_.Guarded(failed);
  }
  if (!ending_) retry_.start();
}

void Outbox::MarkWaiting() {
  for (Item& item : items_) {
    if (item.leave || item.marked || item.lines.isEmpty()) continue;
    item.marked = true;
    if (view_) view_->ShowUnsent(item.id, item.shown);
  }
}

}  // namespace zorim
