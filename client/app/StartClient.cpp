// StartClient.cpp: the application object, the event loop and an orderly end.
#include "StartClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QIcon>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>

#include "ErrorBox.h"
#include "Platform.h"
#include "ZorimApplication.h"

namespace zorim {

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Turns SIGTERM and SIGINT into a call of quit() on the event loop.
void QuitOnSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void LeaveWhenTheProgramEnds(ZorimApplication& app, Client& client) {
  app.SetBeforeQuit([&client] { client.Shutdown(); });
  // Should the loop end some other way, the user still leaves; a second Shutdown finds
  // nothing left to do.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&client] { client.Shutdown(); });
}

int StartClient(int argc, char** argv) {
  const QByteArray platform =
      PreferredPlatform([](const char* name) { return qgetenv(name); }, argc, argv);
  if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
  ZorimApplication app(argc, argv);
  std::setlocale(LC_TIME, "");  // the error log's times in the system's long time format
  app.setApplicationName("ZORIM");
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/zorim.png")));
  app.setQuitOnLastWindowClosed(false);
  // The windows are laid out for a narrow sans serif; the nearest one installed stands in.
  QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Arimo",
                                               "DejaVu Sans Condensed", "DejaVu Sans"});
  MessageBoxDisplay messageBox;
  Client client(messageBox);
  app.SetErrorHook(&client.Hook);
  QuitOnSignals(app);
  QObject::connect(client.FEnter.get(), &TFEnter::Closed, &app, &QCoreApplication::quit);
  LeaveWhenTheProgramEnds(app, client);
  client.Show();
  const int status = app.exec();
  app.SetBeforeQuit(nullptr);
  app.SetErrorHook(nullptr);
  return status;
}

}  // namespace zorim
