// ChatSession.h: the chat client's requests and what their replies do, without widgets.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <deque>
#include <functional>

#include "BusyGuard.h"
#include "ChatState.h"
#include "ChatView.h"
#include "ClientSettings.h"
#include "ErrorHook.h"
#include "HistoryCursor.h"
#include "MemberList.h"
#include "Outbox.h"
#include "OwnLines.h"
#include "PollLoop.h"
#include "RequestChannel.h"
#include "SessionLines.h"
#include "Startup.h"

namespace zorim {

// A join whose line the server has is waited for this long from then, not the usual
// deadline: the server may accept it, and the name would then be taken unknown to the user.
inline constexpr int kJoinAfterWrittenMs = 120000;
// The room's last posts shown on entering it.
inline constexpr std::size_t kEarlierPosts = 50;
// A user taken off the room's list reads why in the log this long before the login window
// is back.
inline constexpr int kRemovedShownMs = 1000;
// A list without the user's name is looked at again this long after, before it counts.
inline constexpr int kRemovalCheckMs = 250;
// A list that could not be fetched is asked for again, this many times in all at most.
inline constexpr int kMembersTries = 5;
inline constexpr int kMembersRetryMs = 1000;

class ChatSession {
 public:
  ChatSession(ChatState& state, RequestChannel& channel, ErrorHook& hook);

  void SetView(ChatView* view) {
    view_ = view;
    outbox_.SetView(view);
  }
  // Where leaving reads the settings again (tests point it into a folder of their own).
  void SetSettingsPath(QString path) { settingsPath_ = std::move(path); }
  // Where a settings file missing from beside the settings path is read from instead.
  void SetSystemSettingsDir(QString dir) { systemSettingsDir_ = std::move(dir); }

  // The chat window's events, under the busy guard.
  void TmNewTimer();
  // A timer calls TmNewTimer every tick (the chat window's): a poll's reply may wait for
  // the next tick instead of waking the process by itself.
  void SetTicksByTimer(bool on) { polls_.SetHarvest(on); }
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
  QDateTime PollsFailingSince() const { return polls_.FailingSince(); }
  // The user's messages that have not gone out yet.
  int WaitingMessages() const { return outbox_.WaitingMessages(); }

  // True from an accepted join until the user leaves.
  bool InRoom() const { return inRoom_; }

  // Before the program ends: a user still in a room leaves, and what still waits to go out
  // gets one more try, for at most `waitMs`; what is then left is lost, and logged.
  void LeaveBeforeExit(int waitMs);

  // Messages and leaves that have not gone out yet.
  int Outgoing() const { return outbox_.Size(); }
  // Whether the server holds polls for this client now (no ticks needed).
  bool Pushing() const { return polls_.Pushing(); }
  // For tests: the clock of the outbox.
  void SetClock(std::function<qint64()> now) { outbox_.SetClock(std::move(now)); }

  // Whether logins ask the server about room history (on by default). Off, the client
  // speaks only the plain lines.
  void SetAskHistory(bool ask) { askHistory_ = ask; }
  const HistoryCursor& History() const { return polls_.History(); }

 private:
  // Whether a line the room brought is the user's own, already in the log; its mark goes
  // when it was still on its way.
  bool TakeOwn(const QByteArray& line);
  bool Outage() const;
  // Takes the message field's text and shows it at once, on its way; it goes out with the
  // next Send.
  void Compose();
  // What Compose took goes to the outbox.
  void Send();
  void Leave();
  void FetchMembers(int tries = 0);
  void AskMembersLater(int ms, int tries);
  void ShowMembers(const QList<QByteArray>& names);
  // Taken off the room (`text` says why: by default a kick).
  void Removed(const QString& text = QString());
  // The server ended the session that claimed the name.
  void SessionEnded(SessionAnswer answer);
  void PollDelivered(const PollDelivery& delivery);
  void FollowTicks();
  void ShowPollReply(const QByteArray& line);
  void ShowPosts(const QList<QByteArray>& posts, const QList<qint64>& times);
  // The room's last posts before the join, above the line where the user came in.
  void ShowEarlier();

 public:
  // The log was scrolled to its top: the room's 50 posts before the oldest shown go above
  // it, up to the start of the room's history.
  void LogAtTop();

 private:
  Outbox::Item LeaveItem(const QByteArray& userName) const;
  void Join(const QByteArray& line, std::function<void(LoginResult)> onResult,
            std::function<void()> onFailed);
  void LearnWhereTheRoomStands(std::function<void()> then);

  ChatState& state_;
  RequestChannel& channel_;
  ErrorHook& hook_;
  BusyGuard guard_;
  ChatView* view_ = nullptr;
  QString settingsPath_ = kSettingsFile;
  QString systemSettingsDir_ = kSystemSettingsDir;
  bool inRoom_ = false;
  bool loginReached_ = false;
  bool askHistory_ = true;
  bool ending_ = false;
  bool ticking_ = true;  // as the view was last told (SetTicking)

  Outbox outbox_;
  PollLoop polls_;
  // Where the room's history stood just before the join, when the server said; and
  // whether it said it keeps none.
  std::optional<std::pair<int, HistoryHeader>> before_;
  // The room's last posts up to `before_`, with their times, to show on entering.
  QList<QByteArray> earlier_;
  QList<qint64> earlierTimes_;
  std::uint64_t oldestShown_ = 0;  // the number of the oldest post in the log (0: none asked)
  bool loadingEarlier_ = false;
  bool earlierShown_ = false;  // the posts before the join are in the log: more may go above
  bool plainServer_ = false;
  std::deque<Outbox::Item> composed_;  // shown, and waiting for the busy rules to let them go
  OwnLines own_;
  MemberList members_;
  QObject removal_;           // the context of the wait before the login window is back
  bool removalSeen_ = false;  // the last list lacked the user's name: the next one decides
  quint64 logins_ = 0;        // raised by each accepted join: replies of an older login are dropped
  QString joinedHost_;        // the server of the room the user is in, or was last in
  // A join on its way, and whose: should the user give up on it, a leave follows.
  RequestId joining_ = 0;
  QByteArray joiningName_;
  // The session that claimed the name at the join (its token), on a server that can; and
  // the number of its next post, so that one sent again is stored once.
  std::string token_;
  std::uint64_t nextPostId_ = 1;
};

}  // namespace zorim
