// Client.h: the client's parts, created in order and wired together.
#pragma once

#include <memory>

#include "ChatSession.h"
#include "ChatState.h"
#include "CursorRest.h"
#include "ErrorHook.h"
#include "RequestChannel.h"
#include "TFChat.h"
#include "TFEnter.h"
#include "TFUved.h"
#include "TrayIcon.h"

namespace zorim {

// How long the program waits at its end for the server to take the user's leave.
inline constexpr int kLeaveOnExitMs = 2000;

class Client {
 public:
  // Creates FEnter, FChat, FUved and FTray in that order and runs FEnter's start-up. The
  // tray icon is the application's window icon, so that is set first.
  explicit Client(ErrorDisplay& display, quint16 port = kPort);
  ~Client();

  // Shows the login window.
  void Show() { FEnter->show(); }
  // Ends the run in order: a user still in a room leaves first (waiting at most
  // kLeaveOnExitMs for the server), then the windows close.
  void Shutdown();

  ChatState State;
  ErrorHook Hook;
  RequestChannel Channel;
  ChatSession Session;
  std::unique_ptr<TFEnter> FEnter;
  std::unique_ptr<TFChat> FChat;
  std::unique_ptr<TFUved> FUved;
  std::unique_ptr<TrayIcon> FTray;
  // The message field's cursor stops blinking after kCursorRestMs without input.
  CursorRest Rest;
};

}  // namespace zorim
