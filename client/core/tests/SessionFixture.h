// SessionFixture.h: a chat session in the default room as "Bob" against a scripted server,
// with its error log and settings in a temporary folder and a stand-in for the windows.
#pragma once

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "ChatSession.h"
#include "FakeServer.h"

namespace zorim {

// What the session showed, as the chat window would.
class FakeView : public ChatView {
 public:
  QByteArray TakeMessageText() override { return std::exchange(text, QByteArray()); }
  void AppendToLog(const QByteArray& line) override { log.append(line); }
  void AppendPostToLog(const QByteArray& line, qint64 written) override {
    log.append(line);
    times.insert(line, written);
  }
  void PrependPostsToLog(const QList<QByteArray>& lines, const QList<qint64>&) override {
    log = lines + log;
  }
  void ShowNotice(const QByteArray& line) override { notices.append(line); }
  void ShowLogin() override { ++leaves; }
  void HideChat() override { ++hidden; }
  void ShowSending(int id, const QByteArray& line) override {
    sending.insert(id, line);
    events.append("sending " + line);
  }
  void ShowUnsent(int id, const QByteArray& line) override {
    unsent.insert(id, line);
    events.append("unsent " + line);
  }
  void ShowSent(int id) override {
    const QByteArray line = unsent.value(id, sending.value(id, "<unknown>"));
    sent.append(line);
    events.append("sent " + line);
  }
  void ShowMembers(const QList<QByteArray>& names) override { members = names; }
  // Notes go into the log in UTF-8, beside the messages' Windows-1251.
  void AppendNote(const QString& note) override { log.append(note.toUtf8()); }
  void ShowRemoved(const QString& why) override { removed.append(why); }
  QByteArray text;
  QList<QByteArray> members;  // as last shown
  QStringList removed;
  QList<QByteArray> log, notices, sent;
  QMap<int, QByteArray> unsent;
  QMap<int, QByteArray> sending;  // each message of the user's as shown the moment it was sent
  // The user's own messages as the log showed them: "sending LINE", "unsent LINE" and "sent
  // LINE", in order.
  QList<QByteArray> events;
  QMap<QByteArray, qint64> times;  // each post's time of writing as told (0: none)
  int leaves = 0;
  int hidden = 0;
};

class NoDisplay : public ErrorDisplay {
 public:
  void Show(const QString&) override { ++shown; }
  void Update(const QString&) override {}
  int shown = 0;
};

// A session in the default room as "Bob", with its error log in a temporary folder. Its
// requests go to the fake server, or to `port` when one is given.
struct Fixture {
  explicit Fixture(std::function<FakeReply(const QByteArray&)> script, quint16 port = 0)
      : server(std::move(script)),
        hook(display, ErrorLog(dir.filePath("ConErr.log"))),
        channel("127.0.0.1", port ? port : server.Port()),
        session(state, channel, hook) {
    QFile settings(dir.filePath("configip.txt"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("127.0.0.1\r\n") < 0) {
      qFatal("cannot write the settings");
    }
    settings.close();
    session.SetSettingsPath(dir.filePath("configip.txt"));
    hook.Log().Truncate();
    hook.Install();
    session.SetView(&view);
    state.UserName = "Bob";
    state.MembersFile = "AllInZorim.nms";
    state.DialogFile = "AllInZorim.dlg";
  }
  int LoggedErrors() const {
    QFile log(dir.filePath("ConErr.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count("\r\n") : -1;
  }
  // One tick, then waits until no request of the session is in progress.
  void TickAndWait() {
    const int errorsBefore = LoggedErrors();
    session.TmNewTimer();
    QTRY_VERIFY_WITH_TIMEOUT(state.Busy == 0 || LoggedErrors() > errorsBefore, 5000);
  }

  QTemporaryDir dir;
  FakeServer server;
  NoDisplay display;
  ErrorHook hook;
  ChatState state;
  RequestChannel channel;
  ChatSession session;
  FakeView view;
};

}  // namespace zorim
