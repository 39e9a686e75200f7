// StatusText.h: the status lines of the login and chat windows, in the user's words.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

namespace zorim {

// How a login ended, as far as the user needs to know.
enum class LoginOutcome {
  Accepted,     // "Y" or "YP"
  Refused,      // "N" or "NP": the name is on the room's list
  Unreachable,  // no connection to the server
  BrokenOff,    // connected, but the reply did not arrive whole
};

// The login window's line for `outcome`; empty for an accepted login. `host` is the
// setting as typed in the settings file, `room` the room asked for (empty: the default
// room).
QString LoginStatusText(LoginOutcome outcome, const QString& host, const QString& room,
                        const QString& userName);

// Why the typed name cannot log in, for the login window's line; empty when it can. A name
// is a field of the wire's lines and a line of the room's list: it must not hold a
// character that Windows-1251 lacks (it would be listed as "?"), and must pass the rules
// the page's joins pass too (UserNames.h: not blank, no "+", nothing invisible, not too long).
QString UserNameProblem(const QString& typed);
// The name a join carries for what was typed: the blanks at its ends taken off.
QString JoinedUserName(const QString& typed);

// Lines of the log of their own (not messages): who came, who went, and why the user is
// out of the room.
QString MemberJoinedText(const QString& name);
QString MemberLeftText(const QString& name);
QString RemovedText(const QString& room);
// The server freed the name while the user was away, and someone else joined under it.
QString NameTakenMeanwhileText(const QString& name, const QString& room);
// The server no longer knows the user's session (it was ended or forgotten).
QString SessionUnknownText(const QString& room);
// The chat log's first line after a login, naming the room.
QString RoomLogLine(const QString& room);
// The time a log line arrived, as it stands before the line ("14:03").
QString LogTime(const QTime& time);
// The login window while a login is on its way, `seconds` after it began.
QString ConnectingText(const QString& host, qint64 seconds);
// A post's time in the log: when it was written (local time), with its date when that was
// not `today`.
QString PostLogTime(const QDateTime& written, const QDate& today);
// The line in the log between the room's earlier posts and those that came after the join.
QString CameInLogLine();

// The login window's line for lines of rooms.txt that cannot name a room.
QString RoomsSkippedText(qsizetype count, const QString& lines);

// What "Создать новый" says: rooms are made on the server, by its operator.
QString CreateRoomText();

// The chat window's line: empty while polls succeed (`failingSince` invalid); otherwise
// since when the connection is lost, with the date when it is not the day of `now`, and how
// many messages wait to go out.
QString ChatStatusText(const QDateTime& failingSince, int waitingMessages, const QDateTime& now);

}  // namespace zorim
