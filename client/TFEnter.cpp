// TFEnter.cpp: the login window's controls, its start-up and the login.
#include "TFEnter.h"

#include <QCloseEvent>

#include "ClientSettings.h"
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

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 10, 305, 185);

  BtnEnter = new QPushButton(QStringLiteral("Зайти"), GroupBox1);
  BtnEnter->setObjectName("BtnEnter");
  BtnEnter->setGeometry(64, 144, 75, 25);
  connect(BtnEnter, &QPushButton::clicked, this, [this] { BtnEnterClick(); });

  LbName = new QLabel(QStringLiteral("Имя:"), GroupBox1);
  LbName->setObjectName("LbName");
  LbName->setFont(PixelFont(15));
  LbName->setGeometry(8, 112, 29, 16);
  LbName->adjustSize();  // labels size themselves to their caption

  EtName = new QLineEdit(GroupBox1);
  EtName->setObjectName("EtName");
  EtName->setGeometry(40, 108, 249, 21);

  CBNameChat = new QComboBox(GroupBox1);
  CBNameChat->setObjectName("CBNameChat");
  CBNameChat->setGeometry(120, 64, 137, 19);
  CBNameChat->setEditable(false);
  CBNameChat->setFocusPolicy(Qt::ClickFocus);
  CBNameChat->setFont(PixelFont(12));

  LbChatName = new QLabel(QStringLiteral("Имя Чата:"), GroupBox1);
  LbChatName->setObjectName("LbChatName");
  LbChatName->setFont(PixelFont(15));
  LbChatName->setGeometry(48, 64, 64, 16);
  LbChatName->adjustSize();  // labels size themselves to their caption

  BtnCreate = new QPushButton(QStringLiteral("Создать новый"), this);
  BtnCreate->setObjectName("BtnCreate");
  BtnCreate->setGeometry(152, 154, 113, 25);
  connect(BtnCreate, &QPushButton::clicked, this, [this] { BtnCreateClick(); });

  EtNewChat = new QLineEdit(this);
  EtNewChat->setObjectName("EtNewChat");
  EtNewChat->setGeometry(96, 208, 121, 21);
  EtNewChat->hide();

  BtnNewChat = new QPushButton(QStringLiteral("OK"), this);
  BtnNewChat->setObjectName("BtnNewChat");
  BtnNewChat->setGeometry(232, 208, 75, 25);
  BtnNewChat->hide();
  connect(BtnNewChat, &QPushButton::clicked, this, [this] { BtnNewChatClick(); });

  LbNChatName = new QLabel(QStringLiteral("Имя Чата:"), this);
  LbNChatName->setObjectName("LbNChatName");
  LbNChatName->setFont(PixelFont(15));
  LbNChatName->setGeometry(24, 210, 64, 16);
  LbNChatName->adjustSize();  // labels size themselves to their caption
  LbNChatName->hide();

  EdPasswd = new QLineEdit(GroupBox1);
  EdPasswd->setObjectName("EdPasswd");
  EdPasswd->setGeometry(120, 33, 137, 21);
  EdPasswd->setEchoMode(QLineEdit::Password);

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
