// TFChat.h: the chat window: the chat log, the message field and the poll timer.
#pragma once

#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ChatSession.h"
#include "TFUved.h"

namespace zorim {

class TFChat : public QWidget, public ChatView {
  Q_OBJECT
 public:
  // `showLogin` brings the login window back when the user leaves.
  TFChat(ChatSession& session, std::function<void()> showLogin);
  // The popup for messages of others; made after this window.
  void SetPopup(TFUved* popup) { popup_ = popup; }
  // Where the settings read on a leave go (the login window).
  void SetSettingsSink(std::function<void(const StartupSettings&)> sink) {
    settingsSink_ = std::move(sink);
  }
  // How the window asks for the user's attention; QApplication::alert unless a test
  // watches.
  void SetAlert(std::function<void(QWidget*)> alert) { alert_ = std::move(alert); }

  // Handlers, callable directly by tests.
  // One poll tick, then the status line says whether the connection holds.
  void TmNewTimer();
  void BtnWriteClick() { session_.BtnWriteClick(); }
  void EtTextKeyPress(char key) { session_.EtTextKeyPress(key); }
  // False when leaving could not begin: the window then stays open.
  bool FormClose() { return session_.FormClose(); }
  // Moderator mode only: takes the name in EdKick off the room's list and clears EdKick.
  void BtnKickClick();
  // The popup was clicked: a chat window still in use comes to the front, restored if
  // minimized, the focus in the message field. One the user has left stays hidden.
  void BringToFront();

  // Member mode hides the kick controls; moderator mode enables the kick button.
  void EnterMemberMode();
  void EnterModeratorMode();
  // Starts the poll timer at 10 ms, shows the window maximized, the focus in the message
  // field.
  void Open();
  // Above the log: the room and the user's name of this login.
  void ShowWho(const QString& room, const QString& userName);

  // ChatView
  QByteArray TakeMessageText() override;
  void AppendToLog(const QByteArray& line) override;
  void ShowNotice(const QByteArray& line) override;
  void ShowLogin() override;
  void HideChat() override;
  void ShowUnsent(int id, const QByteArray& line) override;
  void ShowSent(int id) override;
  void SettingsRead(const StartupSettings& settings) override;
  void SetTicking(bool on) override;
  void StatusChanged() override { UpdateStatus(); }

  QPlainTextEdit* MemChat;
  QGroupBox* GBNames;
  QLabel* LbNames;
  QLineEdit* EtText;
  QPushButton* BtnWrite;
  QTimer TmNew;
  QLineEdit* EdKick;
  QPushButton* BtnKick;
  // Below the log, shown only while the server cannot be reached.
  QLabel* LbStatus;
  QLabel* LbWho;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateStatus();
  // Appends `text` as a new last line of the log; gives a cursor at its end.
  QTextCursor AppendLine(const QString& text);

  ChatSession& session_;
  TFUved* popup_ = nullptr;
  std::function<void()> showLogin_;
  std::function<void(const StartupSettings&)> settingsSink_;
  std::function<void(QWidget*)> alert_;
  bool moderator_ = false;
  QHash<int, QTextCursor> unsentMarks_;  // selects the mark of each message still waiting
};

}  // namespace zorim
