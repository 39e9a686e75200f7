// TFChat.h: the chat window: the chat log, the message field and the poll timer.
#pragma once

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ChatSession.h"
#include "SoundSetting.h"
#include "TFUved.h"
#include "TrayIcon.h"
#include "UnreadCount.h"

namespace zorim {

class TFChat : public QWidget, public ChatView {
  Q_OBJECT
 public:
  // `showLogin` brings the login window back when the user leaves.
  TFChat(ChatSession& session, std::function<void()> showLogin);
  // The popup for messages of others; made after this window.
  void SetPopup(TFUved* popup) { popup_ = popup; }
  // The tray icon: shown while the user is in a room, with the unread count on it.
  void SetTray(TrayIcon* tray) { tray_ = tray; }
  // Where the settings read on a leave go (the login window).
  void SetSettingsSink(std::function<void(const StartupSettings&)> sink) {
    settingsSink_ = std::move(sink);
  }
  // How the window asks for the user's attention; QApplication::alert unless a test
  // watches.
  void SetAlert(std::function<void(QWidget*)> alert) { alert_ = std::move(alert); }
  // The sound for a message of another user; QApplication::beep unless a test listens.
  void SetBeep(std::function<void()> beep) { beep_ = std::move(beep); }
  // Where it goes when the sound setting cannot be remembered (the error log: a box for a
  // check box would be out of all proportion).
  void SetSoundNotSaved(std::function<void(const QString&)> sink) {
    soundNotSaved_ = std::move(sink);
  }

  // Handlers, callable directly by tests.
  // One poll tick, then the status line says whether the connection holds.
  void TmNewTimer();
  void BtnWriteClick() { session_.BtnWriteClick(); }
  void EtTextKeyPress(char key) { session_.EtTextKeyPress(key); }
  // False when leaving could not begin: the window then stays open.
  bool FormClose() { return session_.FormClose(); }
  // Moderator mode only: takes the name in EdKick off the room's list and clears EdKick.
  void BtnKickClick();
  // The user switched the sound on or off: remembered in the sound file.
  void ChkSoundClick();
  // The popup was clicked: a chat window still in use comes to the front, restored if
  // minimized, the focus in the message field. One the user has left stays hidden.
  void BringToFront();

  // Member mode hides the kick controls; moderator mode enables the kick button.
  void EnterMemberMode();
  void EnterModeratorMode();
  // Starts the poll timer at 10 ms, shows the window maximized, the focus in the message
  // field; shows the tray icon and reads the sound setting again.
  void Open();
  // Above the log: the room and the user's name of this login. Nothing is unread yet.
  void ShowWho(const QString& room, const QString& userName);

  // ChatView
  QByteArray TakeMessageText() override;
  void AppendToLog(const QByteArray& line) override;
  void AppendPostToLog(const QByteArray& line, qint64 written) override;
  void PrependPostsToLog(const QList<QByteArray>& lines, const QList<qint64>& times) override;
  void ShowNotice(const QByteArray& line) override;
  void ShowLogin() override;
  void HideChat() override;
  void ShowSending(int id, const QByteArray& line) override;
  void ShowUnsent(int id, const QByteArray& line) override;
  void ShowSent(int id) override;
  void SettingsRead(const StartupSettings& settings) override;
  void SetTicking(bool on) override;
  void StatusChanged() override { UpdateStatus(); }
  void ShowMembers(const QList<QByteArray>& names) override;
  void AppendNote(const QString& text) override { AppendLine(text); }
  void ShowRemoved(const QString& why) override {
    if (removed_) removed_(why);
  }
  // Where the login window says why the user is out of the room.
  void SetRemovedNotice(std::function<void(const QString&)> notice) {
    removed_ = std::move(notice);
  }

  QPlainTextEdit* MemChat;
  QGroupBox* GBNames;
  QLabel* LbNames;
  QListWidget* LstNames;  // the room's members
  QLineEdit* EtText;
  QPushButton* BtnWrite;
  QTimer TmNew;
  QLineEdit* EdKick;
  QPushButton* BtnKick;
  // Below the log, shown only while the server cannot be reached.
  QLabel* LbStatus;
  QLabel* LbWho;
  // Off by default; remembered beside the settings file.
  QCheckBox* ChkSound;
  // Messages of others that came while this window was not active.
  const UnreadCount& Unread() const { return unread_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateStatus();
  // Puts the controls in the window's layout.
  void Arrange();
  std::function<void(const QString&)> removed_;
  // Whether the user has the window in front: active and not minimized.
  bool Seen() const;
  // Appends `text` as a new last line of the log; gives a cursor at its end.
  // A line at the end of the log, with the time `written` (by default: now).
  QTextCursor AppendLine(const QString& text, const QDateTime& written = QDateTime());

  ChatSession& session_;
  TFUved* popup_ = nullptr;
  TrayIcon* tray_ = nullptr;
  std::function<void()> showLogin_;
  std::function<void(const StartupSettings&)> settingsSink_;
  std::function<void(QWidget*)> alert_;
  std::function<void()> beep_;
  std::function<void(const QString&)> soundNotSaved_;
  SoundSetting sound_;
  UnreadCount unread_;
  QString room_;
  bool moderator_ = false;
  QHash<int, QTextCursor> ownMarks_;  // selects the mark of each message the server lacks
};

}  // namespace zorim
