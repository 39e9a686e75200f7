// ChatSession.h: the chat client's requests and what their replies do, without widgets.
#pragma once

#include <QByteArray>
#include <functional>

#include "BusyGuard.h"
#include "ChatState.h"
#include "ErrorHook.h"
#include "RequestChannel.h"

namespace zorim {

// What the session needs from the chat window.
class ChatView {
 public:
  virtual ~ChatView() = default;
  // The message field's text as wire bytes; the field is cleared.
  virtual QByteArray TakeMessageText() = 0;
  // Appends a line at the end of the chat log.
  virtual void AppendToLog(const QByteArray& line) = 0;
  // Shows a message of another user in the popup and returns the focus to the message field.
  virtual void ShowNotice(const QByteArray& line) = 0;
  // The window side of leaving: show the login window, run its start-up again (throws
  // when that fails), hide the chat window and stop the poll timer.
  virtual void BeginLeave() = 0;
};

class ChatSession {
 public:
  ChatSession(ChatState& state, RequestChannel& channel, ErrorHook& hook)
      : state_(state), channel_(channel), hook_(hook), guard_(state) {}

  void SetView(ChatView* view) { view_ = view; }

  // The chat window's events, under the busy guard.
  void TmNewTimer();
  void BtnWriteClick();
  void EtTextKeyPress(char key);
  // False when the leave could not begin (the error is logged).
  bool FormClose();

  // Joins `roomName` (empty: the default room) as `userName`; `onStatus` gets the status
  // line of a reply that arrived whole. A failed join is logged, then Busy is cleared and
  // `onFailed` runs, so that the user can try again.
  void Login(const QByteArray& userName, const QByteArray& password, const QByteArray& roomName,
             std::function<void(const QByteArray& status)> onStatus,
             std::function<void()> onFailed);

  // True from an accepted join until its leave request is sent.
  bool InRoom() const { return inRoom_; }

  // Before the program ends: tells the server that the user leaves, if in a room, and
  // waits at most `waitMs` for that leave and any other one still on its way.
  void LeaveBeforeExit(int waitMs);

  // Leave requests started and not yet done.
  int LeavesInFlight() const { return leavesInFlight_; }

 private:
  void Poll();
  void Send();
  void Leave();
  void ShowPollReply();
  void RunRequest(QList<QByteArray> lines, ReplyReader reader, bool isPoll,
                  std::function<void(const QList<QByteArray>&)> onSuccess,
                  std::function<void()> onFailed = {});

  ChatState& state_;
  RequestChannel& channel_;
  ErrorHook& hook_;
  BusyGuard guard_;
  ChatView* view_ = nullptr;
  bool inRoom_ = false;
  int leavesInFlight_ = 0;
};

}  // namespace zorim
