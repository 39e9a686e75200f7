// StartupTest.cpp: the settings file, the host rules, the error log and the error hook.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include "ClientSettings.h"
#include "Encoding.h"
#include "ErrorHook.h"
#include "ErrorLog.h"
#include "Platform.h"
#include "Rooms.h"
#include "Startup.h"
#include "StatusText.h"
#include "TestFiles.h"

namespace zorim {

// Checks what the client does between launch and its first window: reading the host and rooms
// files, turning the host into a connect target, sending errors to a box or to the log, and
// wording the outage line. RecordingDisplay takes the place of the real error box, so a slot can
// compare what an ErrorHook showed with what it wrote to its log. Slots ending in _data supply
// rows to the slot of the same name. Several slots share dir_, so a slot that needs a file there
// in a known state writes, empties or removes it first.
class RecordingDisplay : public ErrorDisplay {
 public:
  // Nested calls are what this measures: a second Show made from whileOpen would raise open to 2,
  // and maxOpen keeps that peak after both have returned.
  void Show(const QString& text) override {
    shown.append(text);
    ++open;
    maxOpen = std::max(maxOpen, open);
    if (whileOpen) whileOpen();  // events handled while the box is open
    --open;
  }
  // Kept apart from shown, so that shown.size() counts boxes and not changes of text in an open
  // one.
  void Update(const QString& text) override { updates.append(text); }
  QStringList shown, updates;
  std::function<void()> whileOpen;
  int open = 0;
  int maxOpen = 0;
};

class StartupTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path(const char* name) const { return dir_.filePath(name); }
  void Write(const char* name, const QByteArray& bytes) const { WriteTestFile(Path(name), bytes); }
  QByteArray Read(const char* name) const { return ReadTestFile(Path(name)); }

 private slots:
  void HostSetting_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("more lines") << QByteArray("192.168.0.5\r\nsecond\r\n")
                                << QByteArray("192.168.0.5");
    QTest::newRow("lf only") << QByteArray("server\nx") << QByteArray("server");
    QTest::newRow("lone cr dropped") << QByteArray("ser\rver\r\n") << QByteArray("server");
    // A hex escape in C++ takes in every hex digit that follows, so the dot after 1a is what ends
    // it here.
    QTest::newRow("byte 26 ends") << QByteArray("host\x1a.lan\r\n") << QByteArray("host");
    QTest::newRow("no line end") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    // The host is taken with its blanks, unlike a room name, which RoomLines expects trimmed.
    QTest::newRow("blanks kept") << QByteArray(" host ") << QByteArray(" host ");
  }
  void HostSetting() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, host);
    // Each row replaces the whole file, so a short row leaves no tail of a longer one before it.
    Write("configip.txt", file);
    QCOMPARE(ReadHostSetting(Path("configip.txt")), host);
  }

  // A file that is not there throws, while an empty one gives an empty host, as the "empty" row
  // above expects. The caller can tell the two apart.
  void MissingSettingFails() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ReadHostSetting(Path("nowhere.txt")));
  }

  void HostRules_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("target");
    QTest::newRow("localhost") << QByteArray("LocalHost") << "127.0.0.1";
    QTest::newRow("dotted") << QByteArray("192.168.0.5") << "192.168.0.5";
    // Parts are read as decimal: 010 gives 10, where C's octal reading would give 8.
    QTest::newRow("leading zeros") << QByteArray("010.000.0.7") << "10.0.0.7";
    // A part over 255 makes the text no address, so it goes through unchanged, to be looked up as
    // a name.
    QTest::newRow("out of range is a name") << QByteArray("300.1.1.1") << "300.1.1.1";
    QTest::newRow("three parts is a name") << QByteArray("10.0.1") << "10.0.1";
    QTest::newRow("name") << QByteArray("chat.lan") << "chat.lan";
  }
  void HostRules() {
    QFETCH(QByteArray, host);
    QFETCH(QString, target);
    QCOMPARE(ConnectTarget(host), target);
  }

  // Truncate has to empty a file with old lines, Append has to add one full line per call, and an
  // Append to a file that is gone has to throw without creating it.
  void ErrorLogLines() {
    ErrorLog log(Path("ConErr.log"));
    Write("ConErr.log", "old entries\r\n");
    log.Truncate();
    QCOMPARE(Read("ConErr.log"), QByteArray());

    std::tm when{};
    // tm_year counts from 1900, so 126 is 2026, and tm_mon left at 0 is January. mktime reads the
    // fields as local time.
    when.tm_year = 126;
    when.tm_mday = 1;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 27;
    const std::time_t t = std::mktime(&when);
    log.Append(t);
    log.Append(t);  // two errors in the same second: two identical lines
    // The log holds bytes in the wire encoding, so the expected text goes through ToWire before
    // the comparison.
    const QByteArray line = ToWire(QStringLiteral("Произошла ошибка связи 14:03:27")) + "\r\n";
    QCOMPARE(Read("ConErr.log"), line + line);

    QFile::remove(Path("ConErr.log"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, log.Append(t));
    QCOMPARE(Read("ConErr.log"), QByteArray("<missing>"));  // never created by an append
  }

  // The same kind of error takes two routes. Before Install it becomes a box; afterwards it
  // becomes a log line and shown stays at one entry.
  void HookShowsUntilInstalledThenLogs() {
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(Path("hook.log")));
    hook.Guarded([] { throw std::runtime_error("Cannot open file"); });
    QCOMPARE(display.shown, QStringList{"Cannot open file"});

    // Append does not create the log, so Truncate has to run before the first error that is to be
    // logged. RunStartup's log is likewise emptied on a good start.
    hook.Log().Truncate();
    hook.Install();
    hook.Guarded([] { throw std::runtime_error("connection refused"); });
    QCOMPARE(display.shown.size(), 1);
    // The hook stamps the line with the current time, so only the fixed start and the line end can
    // be compared.
    QVERIFY(Read("hook.log").startsWith(ToWire(QStringLiteral("Произошла ошибка связи "))));
    QVERIFY(Read("hook.log").endsWith("\r\n"));

    // With the log gone the hook has nowhere to write; the program goes on.
    QFile::remove(Path("hook.log"));
    // Append throws here because the file is gone. The hook has to swallow that: an exception
    // leaving AppException would fail the slot, and falling back to a box would raise the size
    // below to 2.
    hook.AppException(QStringLiteral("lost"));
    QCOMPARE(display.shown.size(), 1);
  }
  // A failed request is never a box, before the hook is installed too: it is logged once
  // the hook is, and the window's outage line tells the user.
  void NetworkFailuresAreNeverBoxes() {
    QTemporaryDir dir;
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(dir.filePath("ConErr.log")));
    for (int i = 0; i < 5; ++i) hook.NetworkFailure("Connection refused");
    QVERIFY(display.shown.isEmpty());
    // Failures that show nothing still count as errors.
    QCOMPARE(hook.Errors(), 5);
    // The five failures must not have used up the box: an ordinary error before Install still gets
    // one.
    hook.AppException(QStringLiteral("the settings cannot be read"));
    QCOMPARE(display.shown.size(), 1);
  }

  // The outer AppException opens the box, and Show runs whileOpen before it returns, so three more
  // errors arrive inside that call. They must go to Update, not to a second Show.
  void OneErrorBoxAtATime() {
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(Path("boxes.log")));
    // The poll timer keeps failing while the first box is open.
    display.whileOpen = [&] {
      for (int i = 0; i < 3; ++i) hook.AppException(QStringLiteral("connection refused"));
    };
    hook.AppException(QStringLiteral("Cannot open file"));
    QCOMPARE(display.maxOpen, 1);
    QCOMPARE(display.shown, QStringList{"Cannot open file"});
    QCOMPARE(display.updates.size(), 3);
    // The updated text keeps the first error at its head and adds how many followed, here 3.
    QVERIFY(display.updates.last().startsWith("Cannot open file"));
    QVERIFY(display.updates.last().contains("3"));
    // One error that opened the box plus three that came while it was open.
    QCOMPARE(hook.Errors(), 4);
    // Once it is closed, the next error gets a box of its own.
    display.whileOpen = nullptr;
    hook.AppException(QStringLiteral("again"));
    QCOMPARE(display.shown.size(), 2);
  }

  void LogQuietWhileFailuresKeepComing_data() {
    // Events: f a failure, s a success, digits a wait of that many times ten seconds.
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("lines");
    QTest::newRow("one failure") << "f" << 1;
    // The 5 is a wait of 50 seconds, short of a minute, so all six failures share the first one's
    // line.
    QTest::newRow("a burst in one minute") << "fff5fff" << 1;
    // The failures fall at 0, 30, 60, 90 and 120 seconds. Those at 0, 60 and 120 are logged, so a
    // wait of exactly one minute is enough for a new line.
    QTest::newRow("one a minute while they go on") << "f3f3f3f3f" << 3;
    // A success ends the quiet time at once: no time passes in this row, yet all three failures
    // are logged.
    QTest::newRow("first after a success always") << "fsfsf" << 3;
    QTest::newRow("successes alone log nothing") << "ss6s" << 0;
  }
  void LogQuietWhileFailuresKeepComing() {
    QFETCH(QString, events);
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(Path("quiet.log")));
    qint64 now = 1000;
    // The hook reads now through the reference, so adding to it below moves the hook's clock
    // without any real waiting.
    hook.SetClock([&now] { return now; });
    hook.Log().Truncate();
    hook.Install();
    for (QChar event : events) {
      if (event == 'f') hook.AppException(QStringLiteral("refused"));
      if (event == 's') hook.Succeeded();
      // The clock runs in milliseconds, so each unit of a digit adds 10000; "3" is 30 seconds.
      if (event.isDigit()) now += event.digitValue() * 10000;
    }
    QTEST(int(Read("quiet.log").count("\r\n")), "lines");
    // The count takes in failures that got no line: "fff5fff" logs one and counts six.
    QCOMPARE(hook.Errors(), int(events.count('f')));
  }

  // Each settings file missing from the starting folder is read from the system-wide one;
  // one that is in neither place is named, with where it was looked for and what to write.
  void SystemWideSettings_data() {
    QTest::addColumn<QByteArray>("localHost");   // configip.txt beside the program; null: none
    QTest::addColumn<QByteArray>("systemHost");  // in the system-wide folder; null: none
    QTest::addColumn<QByteArray>("localRooms");
    QTest::addColumn<QByteArray>("systemRooms");
    QTest::addColumn<QByteArray>("host");  // null: the start-up fails
    QTest::addColumn<QList<QByteArray>>("rooms");
    // A default QByteArray is null, which these rows use for "no such file". QByteArray("") is
    // empty but not null and would mean a file with no name in it.
    const QByteArray none;
    QTest::newRow("local only") << QByteArray("here.lan") << none << QByteArray("Office") << none
                                << QByteArray("here.lan") << QList<QByteArray>{"Office"};
    QTest::newRow("local over system")
        << QByteArray("here.lan") << QByteArray("all.lan") << QByteArray("Office")
        << QByteArray("Kitchen") << QByteArray("here.lan") << QList<QByteArray>{"Office"};
    QTest::newRow("system only") << none << QByteArray("all.lan") << none << QByteArray("Kitchen")
                                 << QByteArray("all.lan") << QList<QByteArray>{"Kitchen"};
    // The two files are looked up separately: a local rooms file does not stop the host from
    // coming out of the system-wide folder.
    QTest::newRow("each file on its own")
        << none << QByteArray("all.lan") << QByteArray("Office") << QByteArray("Kitchen")
        << QByteArray("all.lan") << QList<QByteArray>{"Office"};
    QTest::newRow("rooms from the system, host local")
        << QByteArray("here.lan") << none << none << QByteArray("Kitchen") << QByteArray("here.lan")
        << QList<QByteArray>{"Kitchen"};
    // A rooms file alone is not enough, because the host is required and the rooms are not.
    QTest::newRow("neither") << none << none << none << QByteArray("Kitchen") << none
                             << QList<QByteArray>{};
  }
  void SystemWideSettings() {
    QFETCH(QByteArray, localHost);
    QFETCH(QByteArray, systemHost);
    QFETCH(QByteArray, localRooms);
    QFETCH(QByteArray, systemRooms);
    QFETCH(QByteArray, host);
    QTemporaryDir local, system;
    // Null bytes write nothing, so the file stays absent from that folder.
    const auto put = [](const QTemporaryDir& in, const char* name, const QByteArray& bytes) {
      if (!bytes.isNull()) WriteTestFile(in.filePath(name), bytes + "\r\n");
    };
    put(local, "configip.txt", localHost);
    put(system, "configip.txt", systemHost);
    put(local, "rooms.txt", localRooms);
    put(system, "rooms.txt", systemRooms);
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(local.filePath("ConErr.log")));
    RequestChannel channel;
    // A null host marks the row where RunStartup has to throw. There are no settings to compare
    // then, so the branch returns before the checks below.
    if (host.isNull()) {
      try {
        RunStartup(channel, hook, local.filePath("configip.txt"), system.path());
        QFAIL("a start-up without a settings file anywhere went on");
      } catch (const std::runtime_error& e) {
        const QString said = QString::fromStdString(e.what());
        // The message has to help the user by itself: both folders searched, the file's name and a
        // sample address to put in it.
        QVERIFY2(said.contains(local.path()) && said.contains(system.path()) &&
                     said.contains("configip.txt") && said.contains("192.168.1.10"),
                 qPrintable(said));
      }
      return;
    }
    // The system-wide folder is passed in, so the outcome depends on the two temporary folders and
    // not on what this machine has installed.
    const StartupSettings read =
        RunStartup(channel, hook, local.filePath("configip.txt"), system.path());
    QCOMPARE(read.host, host);
    QTEST(read.rooms, "rooms");
  }

  // The host must be read before anything is changed. A failed read leaves the log's old lines,
  // the hook uninstalled and the channel on kDefaultHost; a good one sets the host, empties the
  // log and installs the hook.
  void StartupStepsInOrder() {
    RecordingDisplay display;
    Write("ConErr.log", "old\r\n");
    ErrorHook hook(display, ErrorLog(Path("ConErr.log")));
    RequestChannel channel;
    // Without settings it stops at the first step: the log keeps its lines, no hook.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunStartup(channel, hook, Path("missing.txt")));
    QCOMPARE(Read("ConErr.log"), QByteArray("old\r\n"));
    QVERIFY(!hook.Installed());
    QCOMPARE(channel.Host(), QString(kDefaultHost));
    Write("configip.txt", "chat.lan\r\n");
    RunStartup(channel, hook, Path("configip.txt"));
    QCOMPARE(channel.Host(), QString("chat.lan"));
    QCOMPARE(Read("ConErr.log"), QByteArray());
    QVERIFY(hook.Installed());
  }

  void MissingSettingsNameTheFolders() {
    QTemporaryDir empty;
    const QString before = QDir::currentPath();
    // ReadHostSetting without a path looks in the current folder, so the slot moves to an empty
    // one. If nothing is thrown, text stays empty and the check at the end fails.
    QDir::setCurrent(empty.path());
    QString text;
    try {
      ReadHostSetting();
    } catch (const std::runtime_error& error) {
      text = QString::fromLocal8Bit(error.what());
    }
    // Restored before the check, because a failing QVERIFY2 returns from the slot and would leave
    // later slots in a folder that is about to be deleted.
    QDir::setCurrent(before);
    // The starting folder by its full path, and the system-wide one.
    QVERIFY2(text.contains(QString("«%1»").arg(QDir(empty.path()).absolutePath())) &&
                 text.contains(kSystemSettingsDir),
             qPrintable(text));
  }

  void RoomLines_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("rooms");
    QTest::addColumn<QList<QByteArray>>("skipped");
    using L = QList<QByteArray>;
    QTest::newRow("empty") << QByteArray("") << L{} << L{};
    QTest::newRow("crlf and lf") << QByteArray("A\r\nB\nC") << L{"A", "B", "C"} << L{};
    // The lone CR vanishes and joins "Of" to "fice". Byte 26 after X ends the whole file, not just
    // its line, so Y is not read.
    QTest::newRow("lone cr dropped, byte 26 ends")
        << QByteArray("Of\rfice\r\nX\x1a\r\nY\r\n") << L{"Office", "X"} << L{};
    QTest::newRow("not names") << QByteArray(".\r\n..\r\n/r\r\nr\\s\r\na+b\r\n") << L{}
                               << L{".", "..", "/r", "r\\s", "a+b"};
    QTest::newRow("blank lines passed over, not skipped")
        << QByteArray("\r\nA\r\n  \r\n\t\r\n\r\nB\r\n\r\n") << L{"A", "B"} << L{};
    // Only the first character matters: K? and K- are still names.
    QTest::newRow("a post to these would read as a poll, a leave or a join")
        << QByteArray("?K\r\n-K\r\n+K\r\nK?\r\nK-\r\n") << L{"K?", "K-"} << L{"?K", "-K", "+K"};
    QTest::newRow("dots and blanks inside are names, blanks around trimmed")
        << QByteArray("...\r\n.a\r\n a b \r\n\tc\t\r\n") << L{"...", ".a", "a b", "c"} << L{};
    // Lines are trimmed before they are compared, so " B " is a repeat of B. Repeats are dropped
    // without being reported as skipped, and the first one keeps its place.
    QTest::newRow("a repeat offered once") << QByteArray("B\nA\nB\n B \n") << L{"B", "A"} << L{};
    // "Кухня" and "Офис": in UTF-8 with and without the mark, and in Windows-1251.
    QTest::newRow("utf-8 with its mark")
        << QByteArray("\xEF\xBB\xBF\xD0\x9A\xD1\x83\xD1\x85\xD0\xBD\xD1\x8F\r\nHall\r\n")
        << L{"\xCA\xF3\xF5\xED\xFF", "Hall"} << L{};
    QTest::newRow("utf-8 without it")
        << QByteArray("\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81\n") << L{"\xCE\xF4\xE8\xF1"} << L{};
    // CA F3 cannot be UTF-8, since F3 is no continuation byte, so these bytes pass through as they
    // are.
    QTest::newRow("windows-1251") << QByteArray("\xCA\xF3\xF5\xED\xFF\r\n\xCE\xF4\xE8\xF1\r\n")
                                  << L{"\xCA\xF3\xF5\xED\xFF", "\xCE\xF4\xE8\xF1"} << L{};
  }
  void RoomLines() {
    QFETCH(QByteArray, file);
    const RoomChoice choice = ParseRooms(file);
    QTEST(choice.rooms, "rooms");
    QTEST(choice.skipped, "skipped");
  }

  // Lines of the rooms file that cannot name rooms are said in the login window, not logged
  // as a failure; a missing file costs nothing.
  void RoomsFileProblemsLoggedOnce_data() {
    QTest::addColumn<QByteArray>("file");  // null: no file
    QTest::addColumn<QList<QByteArray>>("rooms");
    QTest::addColumn<int>("logLines");
    QTest::addColumn<bool>("noted");  // in the login window's status line
    using L = QList<QByteArray>;
    QTest::newRow("no file") << QByteArray() << L{} << 0 << false;
    QTest::newRow("good") << QByteArray("Kitchen\r\n") << L{"Kitchen"} << 0 << false;
    // Skipped lines are said in the login window, not logged as a failure.
    QTest::newRow("three bad lines")
        << QByteArray("\r\na/b\r\nHall\r\n..\r\n") << L{"Hall"} << 0 << true;
  }
  void RoomsFileProblemsLoggedOnce() {
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, rooms);
    QFETCH(int, logLines);
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(name); };
    QFile settings(path("configip.txt"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("chat.lan\r\n");
    // Closing flushes the file, so that RunStartup reads the whole line from disk.
    settings.close();
    if (!file.isNull()) {
      QFile roomsFile(path("rooms.txt"));
      QVERIFY(roomsFile.open(QIODevice::WriteOnly));
      roomsFile.write(file);
    }
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(path("ConErr.log")));
    RequestChannel channel;
    // The second run starts with the hook already installed and the log already there; it must
    // give the same rooms, the same note and the same number of log lines.
    for (int run = 0; run < 2; ++run) {
      const StartupSettings read = RunStartup(channel, hook, path("configip.txt"));
      QCOMPARE(read.host, QByteArray("chat.lan"));
      QCOMPARE(read.rooms, rooms);
      QTEST(!read.roomsNote.isEmpty(), "noted");
      QFile log(path("ConErr.log"));
      // Nothing in the slot creates the log, so opening it also proves that RunStartup did.
      QVERIFY(log.open(QIODevice::ReadOnly));
      QCOMPARE(log.readAll().count("\r\n"), logLines);
    }
    QVERIFY(display.shown.isEmpty());
  }

  void ChatStatusWording_data() {
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("text");
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 10, 0));
    // A null time means connected, and the text is then empty even with three messages waiting.
    QTest::newRow("connected") << QDateTime() << 3 << QString();
    // 433 seconds are 7 minutes 13 seconds, and 14:10:00 less that is 14:02:47. An outage that
    // began today is given without a date.
    QTest::newRow("today") << now.addSecs(-433) << 0
                           << QStringLiteral(
                                  "Нет связи с сервером с 14:02:47. Неотправленных сообщений: 0.");
    QTest::newRow("since yesterday") << now.addDays(-1) << 2
                                     << QStringLiteral(
                                            "Нет связи с сервером с 04.03.2024 14:10:00. "
                                            "Неотправленных сообщений: 2.");
  }
  void ChatStatusWording() {
    QFETCH(QDateTime, since);
    QFETCH(int, waiting);
    // The same moment as now in the data slot; the two must change together, or the "today" rows
    // lose their meaning.
    QTEST(ChatStatusText(since, waiting, QDateTime(QDate(2024, 3, 5), QTime(14, 10, 0))), "text");
  }

  void PrefersX11UnderWayland_data() {
    QTest::addColumn<QStringList>("env");  // NAME=value
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("platform");
    // Qt tries the platforms in such a list from left to right, so native Wayland remains as the
    // fallback when xcb cannot start.
    QTest::newRow("wayland with xwayland") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
                                           << QStringList{} << QByteArray("xcb;wayland");
    // An empty result means no preference, which leaves the choice to Qt.
    QTest::newRow("wayland without xwayland")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << QByteArray();
    QTest::newRow("plain x11") << QStringList{"DISPLAY=:0"} << QStringList{} << QByteArray();
    QTest::newRow("user's variable wins")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}
        << QStringList{} << QByteArray();
    QTest::newRow("user's argument wins") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
                                          << QStringList{"-platform", "wayland"} << QByteArray();
  }
  void PrefersX11UnderWayland() {
    QFETCH(QStringList, env);
    QFETCH(QStringList, args);
    // Stands in for the process environment, so the rows do not depend on the session the test
    // runs in.
    const auto lookup = [&env](const char* name) {
      for (const QString& entry : env) {
        // Section 1 onwards is everything after the first equals sign, so a value may contain more
        // of them.
        if (entry.section('=', 0, 0) == name) return entry.section('=', 1).toUtf8();
      }
      return QByteArray();
    };
    QList<QByteArray> storage{"zorim"};
    for (const QString& arg : args) storage.append(arg.toUtf8());
    std::vector<const char*> argv;
    // argv holds bare pointers into storage, so storage is filled first and has to outlive the
    // call below.
    for (const QByteArray& arg : storage) argv.push_back(arg.constData());
    QTEST(PreferredPlatform(lookup, int(argv.size()), argv.data()), "platform");
  }
};
}  // namespace zorim

// The guiless main makes a QCoreApplication, so the tests run without a display. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(zorim::StartupTest)
#include "StartupTest.moc"
