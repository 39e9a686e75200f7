// ChatView.h: what the session needs from the windows.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "Startup.h"

namespace zorim {

class ChatView {
 public:
  virtual ~ChatView() = default;
  // The message field's text as wire bytes; the field is cleared.
  virtual QByteArray TakeMessageText() = 0;
  // Appends a line at the end of the chat log.
  virtual void AppendToLog(const QByteArray& line) = 0;
  // The same for a post the server tells with the time it was written (Unix seconds; 0 when
  // not told: then the time it arrived).
  virtual void AppendPostToLog(const QByteArray& line, qint64 written) {
    (void)written;
    AppendToLog(line);
  }
  // Earlier posts of the room, oldest first, put above every line of the log.
  virtual void PrependPostsToLog(const QList<QByteArray>&, const QList<qint64>&) {}
  // Shows a message of another user in the popup and returns the focus to the message field.
  virtual void ShowNotice(const QByteArray& line) = 0;
  // Leaving, first step: the login window comes back.
  virtual void ShowLogin() = 0;
  // Leaving, third step: the chat window hides and its poll timer stops.
  virtual void HideChat() = 0;
  // A message of the user's, the moment it is sent: shown at the end of the chat log, marked
  // as on its way. `id` names it for ShowUnsent and ShowSent.
  virtual void ShowSending(int id, const QByteArray& line) { ShowUnsent(id, line); }
  // A message of the user that could not go out yet: its line marked as not yet sent (shown
  // at the end of the log when ShowSending did not show it).
  virtual void ShowUnsent(int id, const QByteArray& line) = 0;
  // The server has the message of ShowSending(id) or ShowUnsent(id): its mark goes (one that
  // waited says it went later).
  virtual void ShowSent(int id) = 0;
  // Leaving, second step done: what the settings said this time.
  virtual void SettingsRead(const StartupSettings&) {}
  // Whether the poll timer is needed: false while the server holds polls for the client.
  virtual void SetTicking(bool) {}
  // Whether the connection holds, or what waits to go out, may have changed (without
  // ticks the window has no other moment to look).
  virtual void StatusChanged() {}
  // The room's members, in the list's order: from the join reply, and each new state of
  // the list where the server follows it.
  virtual void ShowMembers(const QList<QByteArray>&) {}
  // A line of the log that is not a message (who came, who went), in any characters.
  virtual void AppendNote(const QString&) {}
  // The user was taken off the room's list; the login window is back, and says `why`.
  virtual void ShowRemoved(const QString&) {}
};

}  // namespace zorim
