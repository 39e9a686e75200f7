// TFEnter.cpp: the login window's controls, its start-up and the login.
#include "TFEnter.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QGridLayout>
#include <QPointer>
#include <QStyledItemDelegate>
#include <utility>

#include "Controls.h"
#include "Encoding.h"
#include "Fonts.h"
#include "RequestLines.h"
#include "StatusText.h"
#include "WindowFrame.h"

namespace zorim {
namespace {

// The room selector's items are drawn at a fixed height.
class FixedHeightItems : public QStyledItemDelegate {
 public:
  FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// After a room of rooms.txt that the server said it does not have.
const QString kNotOnServerMark = QStringLiteral(" (нет на сервере)");

}  // namespace

TFEnter::TFEnter(ChatSession& session, RequestChannel& channel, ErrorHook& hook)
    : QWidget(nullptr), session_(session), channel_(channel), hook_(hook) {
  setObjectName("FEnter");
  setWindowTitle("Z.O.R.I.M.");
  setFont(PixelFont(11));
  move(481, 142);
  KeepOuterSize(this, {405, 338});

  GroupBox1 = Place<QGroupBox>(this, "GroupBox1", {8, 10, 305, 185});
  BtnEnter = Place<QPushButton>(GroupBox1, "BtnEnter", {64, 144, 75, 25}, QStringLiteral("Зайти"));
  connect(BtnEnter, &QPushButton::clicked, this, [this] { BtnEnterClick(); });
  LbName = Place<QLabel>(GroupBox1, "LbName", {8, 112, 29, 16}, QStringLiteral("Имя:"));
  EtName = Place<QLineEdit>(GroupBox1, "EtName", {40, 108, 249, 21});
  CBNameChat = Place<QComboBox>(GroupBox1, "CBNameChat", {120, 64, 137, 19});
  CBNameChat->setEditable(false);
  CBNameChat->setFocusPolicy(Qt::ClickFocus);
  QFont fixedPitch = PixelFont(12);
  fixedPitch.setFixedPitch(true);
  CBNameChat->setFont(fixedPitch);
  CBNameChat->setItemDelegate(new FixedHeightItems(13, CBNameChat));
  connect(CBNameChat, &QComboBox::activated, this, [this] { userPicked_ = true; });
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
  EdPasswd->setPlaceholderText(QStringLiteral("пароль модератора"));
  for (QLabel* label : {LbName, LbChatName, LbNChatName}) {
    label->setFont(PixelFont(15));
    label->adjustSize();  // labels size themselves to their caption
  }

  // Enter in the name or the password field logs in, as the button would.
  connect(EtName, &QLineEdit::returnPressed, BtnEnter, &QPushButton::click);
  connect(EdPasswd, &QLineEdit::returnPressed, BtnEnter, &QPushButton::click);
  LbStatus = Place<QLabel>(this, "LbStatus", {8, 238, 385, 60});
  LbStatus->setWordWrap(true);
  LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LbStatus->setTextFormat(Qt::PlainText);
  connecting_.setInterval(1000);
  connect(&connecting_, &QTimer::timeout, this, [this] {
    // Rounded: a coarse timer may tick a little early.
    LbStatus->setText(ConnectingText(host_, (connectingFor_.elapsed() + 500) / 1000));
  });

  Arrange();

  setTabOrder(BtnEnter, EtName);
  setTabOrder(EtName, CBNameChat);
  setTabOrder(CBNameChat, EdPasswd);
  setTabOrder(EdPasswd, BtnCreate);
  setTabOrder(BtnCreate, EtNewChat);
  setTabOrder(EtNewChat, BtnNewChat);
}

// The group box keeps its rows where they always were: the password field, the room, the
// name, the buttons (the create button beside the login one, in the box); its fields take
// the width the window has beyond its least, and the status line below the rest.
void TFEnter::Arrange() {
  EdPasswd->setFixedHeight(21);
  CBNameChat->setFixedHeight(19);
  EtName->setFixedHeight(21);
  BtnEnter->setFixedSize(75, 25);
  BtnCreate->setFixedSize(std::max(113, BtnCreate->sizeHint().width()), 25);
  for (QLabel* label : {LbName, LbChatName}) label->setFixedSize(label->sizeHint());
  GroupBox1->setFixedHeight(185);

  auto* box = new QGridLayout(GroupBox1);
  // Columns: the name's label (from x 8), the room's label (right-aligned before x 120),
  // and the fields from x 120; the name field begins at x 40, under the room's label.
  // Counted from the box's edge, inside the frame the style draws.
  const QMargins frame = GroupBox1->contentsMargins();
  box->setContentsMargins(8 - frame.left(), 33 - frame.top(), 16 - frame.right(),
                          16 - frame.bottom());
  box->setHorizontalSpacing(0);
  box->setVerticalSpacing(0);
  // A system font wider than the one the window was drawn for moves the fields right, never
  // over their labels.
  const int nameColumn = std::max(32, LbName->width() + 3);
  box->setColumnMinimumWidth(0, nameColumn);
  box->setColumnMinimumWidth(1, std::max(112 - nameColumn, LbChatName->width() + 8));
  box->setColumnStretch(2, 1);
  box->addWidget(EdPasswd, 0, 2);
  box->setRowMinimumHeight(1, 10);
  box->addWidget(LbChatName, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
  box->addWidget(CBNameChat, 2, 2);
  box->setRowMinimumHeight(3, 25);
  box->addWidget(LbName, 4, 0, Qt::AlignLeft | Qt::AlignBottom);
  box->addWidget(EtName, 4, 1, 1, 2);
  box->setRowMinimumHeight(5, 15);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  buttons->addSpacing(56);
  buttons->addWidget(BtnEnter);
  buttons->addSpacing(5);
  buttons->addWidget(BtnCreate);
  buttons->addStretch();
  box->addLayout(buttons, 6, 0, 1, 3);
  box->setRowStretch(7, 1);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(8, 10, 8, 8);
  window->setSpacing(0);
  window->addWidget(GroupBox1);
  window->addSpacing(13);
  auto* newChat = new QHBoxLayout();  // hidden: rooms are made on the server
  newChat->addWidget(LbNChatName);
  newChat->addWidget(EtNewChat);
  newChat->addWidget(BtnNewChat);
  window->addLayout(newChat);
  window->addSpacing(30);
  LbStatus->setMinimumHeight(60);
  window->addWidget(LbStatus, 1);
}

void TFEnter::FormCreate() {
  try {
    SettingsRead(RunStartup(channel_, hook_));
  } catch (const std::exception& error) {
    hook_.AppException(error);  // not installed yet: shown in a message box
  }
}

void TFEnter::SettingsRead(const StartupSettings& settings) {
  host_ = FromWire(settings.host);
  fileRooms_ = settings.rooms;
  userPicked_ = false;
  ShowRooms(MergeRooms(std::nullopt, fileRooms_));
  if (!settings.roomsNote.isEmpty()) LbStatus->setText(settings.roomsNote);
  RefreshRooms();
}

void TFEnter::RefreshRooms() {
  const quint64 ask = ++roomsAsked_;
  QPointer<TFEnter> self(this);
  AskServerRooms(
      channel_,
      [self, ask](std::optional<QList<QByteArray>> server) {
        if (!self || ask != self->roomsAsked_ || !server) return;
        self->ShowRooms(MergeRooms(server, self->fileRooms_));
      },
      [self](const QString& why) {
        if (self) self->hook_.NetworkFailure(why);
      });
}

void TFEnter::ShowRooms(const QList<OfferedRoom>& rooms) {
  // The room the user picked since the window opened stays chosen, or else the room of the
  // last login that was accepted; or else the first, the server's first where it said.
  const QString chosen = userPicked_ && CBNameChat->currentIndex() >= 0 ? ChosenRoom() : lastRoom_;
  CBNameChat->clear();
  for (const OfferedRoom& room : rooms) {
    const QString name = FromWire(room.name);
    CBNameChat->addItem(room.onServer ? name : name + kNotOnServerMark, name);
  }
  const int keep = chosen.isEmpty() ? -1 : CBNameChat->findData(chosen);
  CBNameChat->setCurrentIndex(keep >= 0 ? keep : rooms.isEmpty() ? -1 : 0);
}

QString TFEnter::ChosenRoom() const {
  const QVariant name = CBNameChat->currentData();
  return name.isValid() ? name.toString() : CBNameChat->currentText();
}

void TFEnter::ShowStatus(const QString& text) { LbStatus->setText(text); }

void TFEnter::BtnCreateClick() { LbStatus->setText(CreateRoomText()); }

void TFEnter::BtnEnterClick() {
  LbStatus->clear();
  hook_.Guarded([this] {
    // A name the wire cannot carry, or one that could pass for another, is refused here,
    // before anything is sent; blanks at its ends are no part of it.
    if (const QString problem = UserNameProblem(EtName->text()); !problem.isEmpty()) {
      return LbStatus->setText(problem);
    }
    const QString name = JoinedUserName(EtName->text());
    // The settings file may have been mended since a try that found no server.
    if (std::exchange(loginFailed_, false)) {
      try {
        const QByteArray host = ReadHostSetting();
        channel_.SetHost(ConnectTarget(host));
        host_ = FromWire(host);
      } catch (const std::exception&) {
        // Unreadable now: the host read at start-up stays.
      }
    }
    BtnEnter->setEnabled(false);
    connectingFor_.start();
    connecting_.start();
    LbStatus->setText(ConnectingText(host_, 0));
    const QString room = ChosenRoom();
    auto status = [this, name, room](LoginOutcome outcome) {
      connecting_.stop();
      LbStatus->setText(LoginStatusText(outcome, host_, room, name));
    };
    session_.Login(
        ToWire(name), ToWire(EdPasswd->text()), ToWire(room),
        [this, status, name, room](LoginResult result) {
          BtnEnter->setEnabled(true);
          switch (result) {
            case LoginResult::Member:
              chat_->EnterMemberMode();
              break;
            case LoginResult::Moderator:
              chat_->EnterModeratorMode();
              break;
            case LoginResult::Refused:
              return status(LoginOutcome::Refused);
          }
          status(LoginOutcome::Accepted);
          lastRoom_ = room;
          hide();
          chat_->ShowWho(
              room.isEmpty() ? QString::fromLatin1(kDefaultRoom.data(), kDefaultRoom.size()) : room,
              name);
          chat_->Open();
        },
        [this, status] {
          BtnEnter->setEnabled(true);
          loginFailed_ = true;
          status(session_.LoginReachedServer() ? LoginOutcome::BrokenOff
                                               : LoginOutcome::Unreachable);
        });
  });
}

void TFEnter::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

}  // namespace zorim
