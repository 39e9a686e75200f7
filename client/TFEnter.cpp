// TFEnter.cpp: the login window's controls, its start-up and the login.
#include "TFEnter.h"

#include <QCloseEvent>

#include "ClientSettings.h"
#include "Controls.h"
#include "Encoding.h"
#include "Fonts.h"

namespace zorim {

TFEnter::TFEnter(ChatSession& session, RequestChannel& channel, ErrorHook& hook)
    : QWidget(nullptr), session_(session), channel_(channel), hook_(hook) {
  setObjectName("FEnter");
  setWindowTitle("Z.O.R.I.M.");
  setFont(PixelFont(11));
  // The outer size is 405 x 338; the frame takes about 8 x 34 of it.
  move(481, 142);
  resize(397, 304);

  GroupBox1 = Place<QGroupBox>(this, "GroupBox1", {8, 10, 305, 185});
  BtnEnter = Place<QPushButton>(GroupBox1, "BtnEnter", {64, 144, 75, 25}, QStringLiteral("Зайти"));
  connect(BtnEnter, &QPushButton::clicked, this, [this] { BtnEnterClick(); });
  LbName = Place<QLabel>(GroupBox1, "LbName", {8, 112, 29, 16}, QStringLiteral("Имя:"));
  EtName = Place<QLineEdit>(GroupBox1, "EtName", {40, 108, 249, 21});
  CBNameChat = Place<QComboBox>(GroupBox1, "CBNameChat", {120, 64, 137, 19});
  CBNameChat->setEditable(false);
  CBNameChat->setFocusPolicy(Qt::ClickFocus);
  CBNameChat->setFont(PixelFont(12));
  LbChatName =
      Place<QLabel>(GroupBox1, "LbChatName", {48, 64, 64, 16}, QStringLiteral("Имя Чата:"));
  BtnCreate =
      Place<QPushButton>(this, "BtnCreate", {152, 154, 113, 25}, QStringLiteral("Создать новый"));
  connect(BtnCreate, &QPushButton::clicked, this, [this] { BtnCreateClick(); });
  EtNewChat = Place<QLineEdit>(this, "EtNewChat", {96, 208, 121, 21});
  EtNewChat->hide();
  BtnNewChat = Place<QPushButton>(this, "BtnNewChat", {232, 208, 75, 25}, QStringLiteral("OK"));
  BtnNewChat->hide();
  connect(BtnNewChat, &QPushButton::clicked, this, [this] { BtnNewChatClick(); });
  LbNChatName = Place<QLabel>(this, "LbNChatName", {24, 210, 64, 16}, QStringLiteral("Имя Чата:"));
  LbNChatName->hide();
  EdPasswd = Place<QLineEdit>(GroupBox1, "EdPasswd", {120, 33, 137, 21});
  EdPasswd->setEchoMode(QLineEdit::Password);
  for (QLabel* label : {LbName, LbChatName, LbNChatName}) {
    label->setFont(PixelFont(15));
    label->adjustSize();  // labels size themselves to their caption
  }

  setTabOrder(BtnEnter, EtName);
  setTabOrder(EtName, EdPasswd);
  setTabOrder(EdPasswd, BtnCreate);
  setTabOrder(BtnCreate, EtNewChat);
  setTabOrder(EtNewChat, BtnNewChat);
}

void TFEnter::FormCreate() {
  channel_.SetHost(ConnectTarget(ReadHostSetting()));
  hook_.Log().Truncate();
  hook_.Install();
}

void TFEnter::FormCreateAtStart() {
  try {
    FormCreate();
  } catch (const std::exception& error) {
    hook_.AppException(error);  // not installed yet: shown in a message box
  }
}

void TFEnter::BtnEnterClick() {
  hook_.Guarded([this] {
    BtnEnter->setEnabled(false);
    session_.Login(
        ToWire(EtName->text()), ToWire(EdPasswd->text()), ToWire(CBNameChat->currentText()),
        [this](const QByteArray& status) {
          BtnEnter->setEnabled(true);
          if (status != "Y" && status != "YP") return;
          if (status == "Y") {
            chat_->EnterMemberMode();
          } else {
            chat_->EnterModeratorMode();
          }
          hide();
          chat_->Open();
        },
        [this] { BtnEnter->setEnabled(true); });
  });
}

void TFEnter::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

}  // namespace zorim
