// TFChat.cpp: the chat window's controls; its handlers hand over to ChatSession.
#include "TFChat.h"

#include <QCloseEvent>
#include <QScrollBar>

#include "Controls.h"
#include "Encoding.h"
#include "Fonts.h"
#include "WindowFrame.h"

namespace zorim {
namespace {

const QString kUnsentMark = QStringLiteral("   (не отправлено, ждёт связи)");
const QString kSentMark = QStringLiteral("   (отправлено позже)");

}  // namespace

TFChat::TFChat(ChatSession& session, std::function<void()> showLogin)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      session_(session),
      showLogin_(std::move(showLogin)) {
  setObjectName("FChat");
  setWindowTitle("Z.O.R.I.M.");
  setFont(PixelFont(11));
  move(129, 143);
  KeepOuterSize(this, {800, 600});

  MemChat = Place<QPlainTextEdit>(this, "MemChat", {216, 80, 422, 369});
  MemChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemChat->setTabChangesFocus(true);  // Tab moves on, as in every other control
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

  setTabOrder(MemChat, GBNames);
  setTabOrder(GBNames, EtText);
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
  activateWindow();
  // The log is editable: a first line typed there would never be sent.
  EtText->setFocus(Qt::OtherFocusReason);
}

QByteArray TFChat::TakeMessageText() {
  const QByteArray text = ToWire(EtText->text());
  EtText->clear();
  return text;
}

QTextCursor TFChat::AppendLine(const QString& text) {
  // Always a new line after the last one, so the log's first line stays empty as it starts.
  QTextCursor end(MemChat->document());
  end.movePosition(QTextCursor::End);
  end.insertBlock();
  end.insertText(text);
  // Without scroll bars the newest line must stay in view by itself.
  MemChat->verticalScrollBar()->setValue(MemChat->verticalScrollBar()->maximum());
  return end;
}

void TFChat::AppendToLog(const QByteArray& line) { AppendLine(FromWire(line)); }

void TFChat::ShowUnsent(int id, const QByteArray& line) {
  QTextCursor mark = AppendLine(FromWire(line) + kUnsentMark);
  mark.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, kUnsentMark.size());
  mark.setKeepPositionOnInsert(true);  // lines appended later stay out of the mark
  unsentMarks_.insert(id, mark);
}

void TFChat::ShowSent(int id) {
  QTextCursor mark = unsentMarks_.take(id);
  if (mark.isNull() || mark.selectedText() != kUnsentMark) return;  // the user edited it
  mark.insertText(kSentMark);
}

void TFChat::ShowNotice(const QByteArray& line) {
  if (popup_) popup_->ShowNotice(FromWire(line));
  EtText->setFocus();
}

void TFChat::ShowLogin() { showLogin_(); }

void TFChat::HideChat() {
  hide();
  TmNew.stop();
}

void TFChat::closeEvent(QCloseEvent* event) {
  // Closing leaves at once, also when a request is still in progress; only a leave that
  // could not begin (the settings could not be read) keeps the window open, as the log says.
  if (FormClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace zorim
