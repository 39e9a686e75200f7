// StartupTest.cpp: the settings file, the host rules, the error log and the error hook.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ClientSettings.h"
#include "Encoding.h"
#include "ErrorHook.h"
#include "ErrorLog.h"

namespace zorim {

class RecordingDisplay : public ErrorDisplay {
 public:
  void Show(const QString& text) override { shown.append(text); }
  QStringList shown;
};

class StartupTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path(const char* name) const { return dir_.filePath(name); }
  // QVERIFY returns from the function it stands in, so a file that cannot be opened marks the test
  // failed but the caller still runs on.
  void Write(const char* name, const QByteArray& bytes) const {
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // A missing file gives a text of its own, so it cannot be mistaken for an empty one.
  QByteArray Read(const char* name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

 private slots:
  // The host is the text before the first LF or byte 26; CRs are dropped wherever they stand,
  // blanks are kept.
  void HostSetting_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("more lines") << QByteArray("192.168.0.5\r\nsecond\r\n")
                                << QByteArray("192.168.0.5");
    QTest::newRow("lf only") << QByteArray("server\nx") << QByteArray("server");
    QTest::newRow("lone cr dropped") << QByteArray("ser\rver\r\n") << QByteArray("server");
    QTest::newRow("byte 26 ends") << QByteArray("host\x1a.lan\r\n") << QByteArray("host");
    QTest::newRow("no line end") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("blanks kept") << QByteArray(" host ") << QByteArray(" host ");
  }
  void HostSetting() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, host);
    Write("configip.txt", file);
    QCOMPARE(ReadHostSetting(Path("configip.txt")), host);
  }

  // Unlike an empty file, which gives an empty host, a missing one throws.
  void MissingSettingFails() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ReadHostSetting(Path("nowhere.txt")));
  }

  void HostRules_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("target");
    QTest::newRow("localhost") << QByteArray("LocalHost") << "127.0.0.1";
    QTest::newRow("dotted") << QByteArray("192.168.0.5") << "192.168.0.5";
    // Parts are read as decimal: 010 is 10, not the 8 that C's address functions make of a leading
    // zero.
    QTest::newRow("leading zeros") << QByteArray("010.000.0.7") << "10.0.0.7";
    QTest::newRow("out of range is a name") << QByteArray("300.1.1.1") << "300.1.1.1";
    // Kept as written; inet_aton would take it for 10.0.0.1.
    QTest::newRow("three parts is a name") << QByteArray("10.0.1") << "10.0.1";
    QTest::newRow("name") << QByteArray("chat.lan") << "chat.lan";
  }
  void HostRules() {
    QFETCH(QByteArray, host);
    QFETCH(QString, target);
    QCOMPARE(ConnectTarget(host), target);
  }

  void ErrorLogLines() {
    ErrorLog log(Path("ConErr.log"));
    Write("ConErr.log", "old entries\r\n");
    log.Truncate();
    QCOMPARE(Read("ConErr.log"), QByteArray());

    std::tm when{};
    when.tm_year = 126;
    when.tm_mday = 1;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 27;
    // mktime takes the fields as local time, the one the log line is written in.
    const std::time_t t = std::mktime(&when);
    log.Append(t);
    log.Append(t);  // two errors in the same second: two identical lines
    const QByteArray line = ToWire(QStringLiteral("Произошла ошибка связи 14:03:27")) + "\r\n";
    QCOMPARE(Read("ConErr.log"), line + line);

    QFile::remove(Path("ConErr.log"));
    // Append needs a file that is already there; it throws instead of starting a new one.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, log.Append(t));
    QCOMPARE(Read("ConErr.log"), QByteArray("<missing>"));  // never created by an append
  }

  void HookShowsUntilInstalledThenLogs() {
    RecordingDisplay display;
    ErrorHook hook(display, ErrorLog(Path("hook.log")));
    // Guarded catches the exception. Before Install its text goes to the display; afterwards the
    // log gets the fixed line and the time, and the display stays at one entry.
    hook.Guarded([] { throw std::runtime_error("Cannot open file"); });
    QCOMPARE(display.shown, QStringList{"Cannot open file"});

    hook.Log().Truncate();
    hook.Install();
    hook.Guarded([] { throw std::runtime_error("connection refused"); });
    QCOMPARE(display.shown.size(), 1);
    // The time is the current one here, so only the fixed start and the line end can be compared.
    QVERIFY(Read("hook.log").startsWith(ToWire(QStringLiteral("Произошла ошибка связи "))));
    QVERIFY(Read("hook.log").endsWith("\r\n"));

    // With the log gone the hook has nowhere to write; the program goes on.
    QFile::remove(Path("hook.log"));
    // The append fails inside the hook, which must neither let that out nor fall back to the
    // display.
    hook.AppException(QStringLiteral("lost"));
    QCOMPARE(display.shown.size(), 1);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::StartupTest)
#include "StartupTest.moc"
