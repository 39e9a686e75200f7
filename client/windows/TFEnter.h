// TFEnter.h: the login window, the program's main window.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "ChatSession.h"
#include "ErrorHook.h"
#include "Startup.h"
#include "TFChat.h"

namespace zorim {

class TFEnter : public QWidget {
  Q_OBJECT
 public:
  TFEnter(ChatSession& session, RequestChannel& channel, ErrorHook& hook);
  void SetChat(TFChat* chat) { chat_ = chat; }

  // Start-up at program start (RunStartup): a failure is shown, and the host stays the
  // default one.
  void FormCreate();
  // Takes what a start-up read: the host for the status line, and the rooms to offer, the
  // first one selected.
  void SettingsRead(const StartupSettings& settings);
  // A line for the status line, such as why the user is no longer in the room.
  void ShowStatus(const QString& text);

  void BtnEnterClick();
  // Rooms are made on the server by its operator: the button says so.
  void BtnCreateClick();
  void BtnNewChatClick() {}

  QGroupBox* GroupBox1;
  QPushButton* BtnEnter;
  QLabel* LbName;
  QLineEdit* EtName;
  QComboBox* CBNameChat;
  QLabel* LbChatName;
  QPushButton* BtnCreate;
  QLineEdit* EtNewChat;
  QPushButton* BtnNewChat;
  QLabel* LbNChatName;
  QLineEdit* EdPasswd;
  // Below the group box: why the last login did not get the user in; empty otherwise.
  QLabel* LbStatus;

 signals:
  // The user closed the login window: the program ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ChatSession& session_;
  RequestChannel& channel_;
  ErrorHook& hook_;
  TFChat* chat_ = nullptr;
  QString host_;              // as the settings file has it
  QString lastRoom_;          // of the last login that was accepted
  bool loginFailed_ = false;  // the last try found no server, or lost it: read the host again
  // While a login is on its way the status line says so, with the seconds it has taken.
  QTimer connecting_;
  QElapsedTimer connectingFor_;
};

}  // namespace zorim
