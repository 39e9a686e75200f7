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
#include "ServerRooms.h"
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
  // first one selected; then asks the server for its rooms (RefreshRooms).
  void SettingsRead(const StartupSettings& settings);
  // Asks the server which rooms it has, and offers those, then the rooms of the settings
  // that it lacks, marked; a server that does not say leaves the settings' rooms alone.
  // The room chosen stays chosen while it is offered.
  void RefreshRooms();
  // The room the selector names (empty: the default room).
  QString ChosenRoom() const;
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
  void Arrange();
  void ShowRooms(const QList<OfferedRoom>& rooms);

  QString host_;                 // as the settings file has it
  QList<QByteArray> fileRooms_;  // the rooms of rooms.txt
  quint64 roomsAsked_ = 0;       // raised by each ask: the reply of an older one is dropped
  bool userPicked_ = false;      // the user chose a room since the window opened
  QString lastRoom_;             // of the last login that was accepted
  bool loginFailed_ = false;     // the last try found no server, or lost it: read the host again
  // While a login is on its way the status line says so, with the seconds it has taken.
  QTimer connecting_;
  QElapsedTimer connectingFor_;
};

}  // namespace zorim
