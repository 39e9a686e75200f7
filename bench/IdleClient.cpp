// IdleClient.cpp: the real client, logged in and left alone, watching its own costs: CPU
// time as a share of one core, resident memory, open files and sockets, connections in
// progress. Prints "logged_in" once the chat window is open, then one sample line every
// SAMPLE seconds and a summary. The caller stops the server for an outage. CPU time is the
// scheduler's own account (/proc/self/task/*/schedstat), not the 10 ms ticks of rusage.
// Usage: idle_client PORT SECONDS SAMPLE [plain]   (in a folder holding configip.txt)
// With "plain" the client does not ask about history, and so polls every 10 ms as it does
// with a server that does not hold polls.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "Proc.h"
#include "StartClient.h"

namespace {

class NoDisplay : public zorim::ErrorDisplay {
 public:
  void Show(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
  void Update(const QString&) override {}
};

// The scheduler's own account of this process's CPU time, all threads.
double CpuSeconds() { return static_cast<double>(bench::RuntimeNs("self")) / 1e9; }

long ResidentKiB() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Open files, and how many of them are sockets.
std::pair<int, int> OpenFiles() {
  int files = 0, sockets = 0;
  const QDir fds("/proc/self/fd");
  for (const QString& name :
       fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    char target[64] = {};
    const QByteArray path = QFile::encodeName(fds.filePath(name));
    if (::readlink(path.constData(), target, sizeof target - 1) < 0) continue;
    ++files;
    if (std::strncmp(target, "socket:", 7) == 0) ++sockets;
  }
  return {files, sockets};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "plain") == 0)) {
    std::fprintf(stderr, "usage: idle_client PORT SECONDS SAMPLE [plain]\n");
    return 2;
  }
  zorim::ZorimApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // IDLE_CURSOR_FLASH_MS=0 stops the message field's blinking cursor, to tell its cost from
  // the network's.
  if (const QByteArray flash = qgetenv("IDLE_CURSOR_FLASH_MS"); !flash.isEmpty()) {
    app.setCursorFlashTime(flash.toInt());
  }
  const quint16 port = static_cast<quint16>(std::atoi(argv[1]));
  const int seconds = std::atoi(argv[2]);
  const int sample = std::atoi(argv[3]);
  NoDisplay display;
  zorim::Client client(display, port);
  zorim::LeaveWhenTheProgramEnds(app, client);
  client.Session.SetAskHistory(argc != 5);
  client.Show();
  client.FEnter->EtName->setText(QString("idle%1").arg(::getpid()));
  client.FEnter->BtnEnterClick();
  QElapsedTimer wait;
  wait.start();
  while (!client.FChat->isVisible() && wait.elapsed() < 5000)
    app.processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!client.FChat->isVisible()) {
    std::fprintf(stderr, "idle_client: login failed\n");
    return 1;
  }
  std::printf("logged_in\n");
  std::fflush(stdout);

  QElapsedTimer clock;
  clock.start();
  const double cpuStart = CpuSeconds();
  const quint64 requestsStart = client.Channel.RequestsBegun();
  long firstRss = -1, peakRss = 0;
  int firstFiles = -1, peakFiles = 0;
  auto report = [&] {
    const double t = clock.elapsed() / 1000.0;
    const long rss = ResidentKiB();
    const auto [files, sockets] = OpenFiles();
    if (firstRss < 0) firstRss = rss, firstFiles = files;
    peakRss = std::max(peakRss, rss);
    peakFiles = std::max(peakFiles, files);
    std::printf(
        "t=%.0f cpu_s=%.3f rss_kib=%ld files=%d sockets=%d in_progress=%d requests=%llu "
        "log_bytes=%lld\n",
        t, CpuSeconds() - cpuStart, rss, files, sockets, client.Channel.OpenRequests(),
        static_cast<unsigned long long>(client.Channel.RequestsBegun() - requestsStart),
        static_cast<long long>(QFile("ConErr.log").size()));
    std::fflush(stdout);
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, report);
  sampler.start(sample * 1000);
  report();
  // Read before the end: then the session stops holding polls.
  bool pushing = false;
  double cpu = 0, wall = 0;
  QTimer::singleShot(seconds * 1000, &app, [&] {
    pushing = client.Session.Pushing();
    cpu = CpuSeconds() - cpuStart;
    wall = clock.elapsed() / 1000.0;
    app.quit();
  });
  app.exec();
  report();
  const quint64 requests = client.Channel.RequestsBegun() - requestsStart;
  std::printf(
      "idle_client%s seconds=%.1f requests=%llu requests_per_s=%.1f cpu_s=%.3f "
      "cpu_pct=%.3f rss_first_kib=%ld rss_peak_kib=%ld files_first=%d files_peak=%d\n",
      argc == 5 ? "(plain)"
      : pushing ? "(held)"
                : "(ticks)",
      wall, static_cast<unsigned long long>(requests), requests / wall, cpu, 100.0 * cpu / wall,
      firstRss, peakRss, firstFiles, peakFiles);
  app.SetBeforeQuit(nullptr);
  return 0;
}
