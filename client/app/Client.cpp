// Client.cpp: the three windows and what they share.
#include "Client.h"

#include <QApplication>

namespace zorim {

Client::Client(ErrorDisplay& display, quint16 port)
    : Hook(display), Channel(kDefaultHost, port), Session(State, Channel, Hook) {
  FEnter = std::make_unique<TFEnter>(Session, Channel, Hook);
  FChat = std::make_unique<TFChat>(Session, [this] { FEnter->show(); });
  FUved = std::make_unique<TFUved>();
  FTray = std::make_unique<TrayIcon>(QApplication::windowIcon());
  FEnter->SetChat(FChat.get());
  FChat->SetPopup(FUved.get());
  FChat->SetTray(FTray.get());
  // A setting lost is worth a line in the log, not a box in the middle of the chat.
  FChat->SetSoundNotSaved([this](const QString& why) {
    qWarning("zorim: %s", qUtf8Printable(why));
    Hook.Lost();
  });
  FChat->SetRemovedNotice([this](const QString& why) {
    FEnter->ShowStatus(why);
    FEnter->RefreshRooms();  // the login window is open again
  });
  FChat->SetSettingsSink(
      [this](const StartupSettings& settings) { FEnter->SettingsRead(settings); });
  QObject::connect(FUved.get(), &TFUved::Clicked, FChat.get(), &TFChat::BringToFront);
  QObject::connect(FTray.get(), &TrayIcon::Clicked, FChat.get(), &TFChat::BringToFront);
  FEnter->FormCreate();
}

Client::~Client() {
  Session.SetView(nullptr);
  FChat->SetTray(nullptr);
}

void Client::Shutdown() {
  FChat->TmNew.stop();
  FChat->hide();
  FUved->hide();
  FTray->Hide();
  Session.LeaveBeforeExit(kLeaveOnExitMs);
}

}  // namespace zorim
