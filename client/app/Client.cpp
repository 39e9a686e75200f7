// Client.cpp: the three windows and what they share.
#include "Client.h"

namespace zorim {

Client::Client(ErrorDisplay& display, quint16 port)
    : Hook(display), Channel(kDefaultHost, port), Session(State, Channel, Hook) {
  FEnter = std::make_unique<TFEnter>(Session, Channel, Hook);
  FChat = std::make_unique<TFChat>(Session, [this] { FEnter->show(); });
  FUved = std::make_unique<TFUved>();
  FEnter->SetChat(FChat.get());
  FChat->SetPopup(FUved.get());
  FChat->SetSettingsSink(
      [this](const StartupSettings& settings) { FEnter->SettingsRead(settings); });
  QObject::connect(FUved.get(), &TFUved::Clicked, FChat.get(), &TFChat::BringToFront);
  FEnter->FormCreate();
}

Client::~Client() { Session.SetView(nullptr); }

void Client::Shutdown() {
  FChat->TmNew.stop();
  FChat->hide();
  FUved->hide();
  Session.LeaveBeforeExit(kLeaveOnExitMs);
}

}  // namespace zorim
