// ChatSession.h: the chat client's requests and what their replies do, without widgets.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimer>
#include <deque>
#include <functional>

#include "BusyGuard.h"
#include "ChatState.h"
#include "ClientSettings.h"
#include "ErrorHook.h"
#include "HistoryCursor.h"
#include "RequestChannel.h"
#include "Startup.h"

namespace zorim {

// What the session needs from the windows.
class ChatView {
 public:
  virtual ~ChatView() = default;
  // The message field's text as wire bytes; the field is cleared.
  virtual QByteArray TakeMessageText() = 0;
  // Appends a line at the end of the chat log.
  virtual void AppendToLog(const QByteArray& line) = 0;
  // Shows a message of another user in the popup and returns the focus to the message field.
  virtual void ShowNotice(const QByteArray& line) = 0;
  // Leaving, first step: the login window comes back.
  virtual void ShowLogin() = 0;
  // Leaving, third step: the chat window hides and its poll timer stops.
  virtual void HideChat() = 0;
  // A message of the user that could not go out yet: shown in the chat log, marked as not
  // yet sent. `id` names it for ShowSent.
  virtual void ShowUnsent(int id, const QByteArray& line) = 0;
  // The message shown by ShowUnsent(id) has now gone out.
  virtual void ShowSent(int id) = 0;
  // Leaving, second step done: what the settings said this time.
  virtual void SettingsRead(const StartupSettings&) {}
};

// While messages or a leave wait for a server that did not answer, and no poll is running
// to notice its return, they are tried again this often.
inline constexpr int kRetryMs = 1000;

class ChatSession {
 public:
  ChatSession(ChatState& state, RequestChannel& channel, ErrorHook& hook);

  void SetView(ChatView* view) { view_ = view; }
  // Where leaving reads the settings again (tests point it into a folder of their own).
  void SetSettingsPath(QString path) { settingsPath_ = std::move(path); }

  // The chat window's events, under the busy guard.
  void TmNewTimer();
  void BtnWriteClick();
  void EtTextKeyPress(char key);
  // Leaves the room at once; the leave request goes out when it can. False when the leave
  // could not begin (the settings could not be read; the error is logged).
  bool FormClose();

  // Joins `roomName` (empty: the default room) as `userName`; `onResult` gets what a reply
  // that arrived whole means. A join waits for the messages and leave still on their way.
  // A failed join is logged, then `onFailed` runs, and the user can try again.
  void Login(const QByteArray& userName, const QByteArray& password, const QByteArray& roomName,
             std::function<void(LoginResult)> onResult, std::function<void()> onFailed);

  // Whether the last failed join reached the server (it then broke off its reply) or
  // found no server at all.
  bool LoginReachedServer() const { return loginReached_; }

  // A moderator takes `userName` off the current room's list: the same leave as the user's
  // own, in the queue behind what waits.
  void Kick(const QByteArray& userName);

  // Since when polls have been failing (local time); invalid while they succeed.
  QDateTime PollsFailingSince() const { return pollsFailingSince_; }
  // The user's messages that have not gone out yet.
  int WaitingMessages() const;

  // True from an accepted join until the user leaves.
  bool InRoom() const { return inRoom_; }

  // Before the program ends: a user still in a room leaves, and what still waits to go out
  // gets one more try, for at most `waitMs`; what is then left is lost, and logged.
  void LeaveBeforeExit(int waitMs);

  // Messages and leaves that have not gone out yet.
  int Outgoing() const { return static_cast<int>(outbox_.size()); }

  // Whether logins ask the server about room history (on by default). Off, the client
  // speaks only the plain lines.
  void SetAskHistory(bool ask) { askHistory_ = ask; }
  const HistoryCursor& History() const { return history_; }

 private:
  struct Item {
    int id = 0;
    bool leave = false;
    QList<QByteArray> lines;
    QByteArray shown;     // a message as the room will see it
    bool marked = false;  // shown in the log as not yet sent
  };

  void Poll();
  void PollEnded(const RequestOutcome& outcome, bool extended);
  void Probe();
  void PollSucceeded(const std::function<void()>& take);
  void ShowPosts(const QList<QByteArray>& posts);
  void Send();
  void Leave();
  void ShowPollReply();
  void PollFailed(const QString& why);
  void GiveUp();
  Item LeaveItem(const QByteArray& userName) const;
  void Queue(Item item);
  void SendNext();
  void Resume();
  void ItemEnded(const RequestOutcome& outcome);
  void ItemFailed(const QString& why);
  void MarkWaiting();

  ChatState& state_;
  RequestChannel& channel_;
  ErrorHook& hook_;
  BusyGuard guard_;
  ChatView* view_ = nullptr;
  QString settingsPath_ = kSettingsFile;
  bool inRoom_ = false;
  bool loginReached_ = false;
  QDateTime pollsFailingSince_;

  // What the server keeps of the room's posts; decides the poll line.
  HistoryCursor history_;
  bool askHistory_ = true;

  // The poll (or probe) in progress, if any; a reply from an earlier one is ignored.
  RequestId poll_ = 0;
  quint64 pollRound_ = 0;

  // Messages and leaves in the order the user made them, sent one at a time.
  std::deque<Item> outbox_;
  int lastItem_ = 0;
  bool sending_ = false;  // the first item is on its way
  RequestId sendId_ = 0;
  quint64 sendRound_ = 0;
  bool held_ = false;  // its last try failed: wait until the server answers again
  bool ending_ = false;
  QTimer retry_;
  // A join waiting for the items before it, and what to do when they cannot go out.
  std::function<void()> joinAfter_;
  std::function<void()> joinFailed_;
};

}  // namespace zorim
