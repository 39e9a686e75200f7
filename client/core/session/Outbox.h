// Outbox.h: the user's messages, leaves and kicks on their way to the server, one at a time
// and in the order they were made.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTimer>
#include <deque>
#include <functional>

#include "BusyGuard.h"
#include "ErrorHook.h"
#include "RequestChannel.h"

namespace zorim {

class ChatView;

// While messages or a leave wait for a server that did not answer, and no poll is running
// to notice its return, they are tried again this often.
inline constexpr int kRetryMs = 1000;
// A leave or kick that could not go out this long after it was made is dropped: by then the
// user may have joined again, from here or from another desktop, and the leave would take
// that new login off the list.
inline constexpr qint64 kLeaveShelfLifeMs = 60000;

class Outbox {
 public:
  struct Item {
    int id = 0;
    bool leave = false;
    QList<QByteArray> lines;  // none: a blank message, a connection without a line
    QByteArray shown;         // a message as the room will see it
    QString host;             // the server it goes to (empty: the channel's)
    bool marked = false;      // shown in the log as not yet sent
    qint64 madeAt = 0;
  };

  Outbox(RequestChannel& channel, BusyGuard& guard, ErrorHook& hook);

  void SetView(ChatView* view) { view_ = view; }
  // For tests: the clock that dates items and ages leaves, in milliseconds.
  void SetClock(std::function<qint64()> now) { now_ = std::move(now); }
  // Whether a failed try is tried again by the outbox's own timer (outside a room) or
  // waits for the next good poll (in a room).
  void SetRetryByTimer(std::function<bool()> byTimer) { retryByTimer_ = std::move(byTimer); }
  // Called after each item that went out, with the item.
  void SetOnSent(std::function<void(const Item&)> onSent) { onSent_ = std::move(onSent); }

  // Takes `item` (numbered now unless it has its number from MakeId) to send after those
  // before it.
  void Add(Item item);
  // A number for an item made before it is added.
  int MakeId() { return ++lastId_; }
  // The server answers again: what waited goes out.
  void Resume();
  // The program ends: no more timed tries.
  void Ending();

  // Runs `drained` once every item before it went out; `failed` when one could not.
  void WhenDrained(std::function<void()> drained, std::function<void()> failed);
  void ForgetDrainWait();

  bool Empty() const { return items_.empty(); }
  bool Held() const { return held_; }
  int Size() const { return static_cast<int>(items_.size()); }
  int WaitingMessages() const;

 private:
  void SendNext();
  void Ended(const RequestOutcome& outcome);
  void Failed(const QString& why);
  void MarkWaiting();
  void DropStaleLeaves();  // with nothing on its way

  RequestChannel& channel_;
  BusyGuard& guard_;
  ErrorHook& hook_;
  ChatView* view_ = nullptr;
  std::function<qint64()> now_;
  std::function<bool()> retryByTimer_;
  std::function<void(const Item&)> onSent_;
  std::deque<Item> items_;
  int lastId_ = 0;
  bool sending_ = false;  // the first item is on its way
  bool held_ = false;     // its last try failed: wait until the server answers again
  bool ending_ = false;
  QTimer retry_;
  std::function<void()> drained_;
  std::function<void()> drainFailed_;
};

}  // namespace zorim
