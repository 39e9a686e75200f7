// TFChat.cpp: the chat window's controls; its handlers hand over to ChatSession.
#include "TFChat.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include "Controls.h"
#include "Encoding.h"
#include "Fonts.h"

namespace zorim {

TFChat::TFChat(ChatSession& session, std::function<void()> showLogin)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      session_(session),
      showLogin_(std::move(showLogin)) {
  setObjectName("FChat");
  setWindowTitle("Z.O.R.I.M.");
  setFont(PixelFont(11));
  setGeometry(129, 143, 800, 600);

  MemChat = Place<QPlainTextEdit>(this, "MemChat", {216, 80, 422, 369});
  MemChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GBNames = Place<QGroupBox>(this, "GBNames", {40, 80, 175, 371}, QStringLiteral("Имена"));
  LbNames = Place<QLabel>(GBNames, "LbNames", {8, 16, 3, 13});
  EtText = Place<QLineEdit>(this, "EtText", {40, 32, 521, 21});
  connect(EtText, &QLineEdit::returnPressed, this, [this] { EtTextKeyPress('\r'); });
  BtnWrite = Place<QPushButton>(this, "BtnWrite", {561, 32, 75, 21}, QStringLiteral("Написать"));
  connect(BtnWrite, &QPushButton::clicked, this, [this] { BtnWriteClick(); });
  TmNew.setInterval(10);
  connect(&TmNew, &QTimer::timeout, this, [this] { TmNewTimer(); });
  EdKick = Place<QLineEdit>(this, "EdKick", {39, 7, 98, 21});
  BtnKick = Place<QPushButton>(this, "BtnKick", {140, 7, 61, 20}, QStringLiteral("Выкинуть"));

  setTabOrder(MemChat, EtText);
  setTabOrder(EtText, BtnWrite);
  setTabOrder(BtnWrite, EdKick);
  setTabOrder(EdKick, BtnKick);
  session_.SetView(this);
}

void TFChat::EnterMemberMode() {
  BtnKick->setEnabled(false);
  BtnKick->hide();
  EdKick->hide();
}

void TFChat::EnterModeratorMode() { BtnKick->setEnabled(true); }

void TFChat::Open() {
  TmNew.setInterval(10);
  TmNew.start();
  showMaximized();
}

QByteArray TFChat::TakeMessageText() {
  const QByteArray text = ToWire(EtText->text());
  EtText->clear();
  return text;
}

void TFChat::AppendToLog(const QByteArray& line) {
  // Always a new line after the last one, so the log's first line stays empty as it starts.
  QTextCursor end(MemChat->document());
  end.movePosition(QTextCursor::End);
  end.insertBlock();
  end.insertText(FromWire(line));
  // Without scroll bars the newest line must stay in view by itself.
  MemChat->verticalScrollBar()->setValue(MemChat->verticalScrollBar()->maximum());
}

void TFChat::ShowNotice(const QByteArray& line) {
  if (popup_) popup_->ShowNotice(FromWire(line));
  EtText->setFocus();
}

void TFChat::BeginLeave() {
  showLogin_();
  hide();
  TmNew.stop();
}

void TFChat::closeEvent(QCloseEvent* event) {
  // Closing hides this window, also when the leave waits for the current request; only a
  // leave that could not begin (its start-up failed) keeps it open, as the log says.
  if (FormClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace zorim
