// TFChat.cpp: the chat window's controls; its handlers hand over to ChatSession.
#include "TFChat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTime>
#include <algorithm>

#include "Controls.h"
#include "Encoding.h"
#include "Fonts.h"
#include "StatusText.h"
#include "WindowFrame.h"

namespace zorim {
namespace {

const QString kSendingMark = QStringLiteral("   (отправляется…)");
const QString kUnsentMark = QStringLiteral("   (не отправлено, ждёт связи)");
const QString kSentMark = QStringLiteral("   (отправлено позже)");

// A line on its way is grey until the server has it.
QTextCharFormat OnItsWay() {
  QTextCharFormat grey;
  grey.setForeground(QColor(128, 128, 128));
  return grey;
}

// Selects the `mark` just written before `cursor`, and keeps it so: a line appended later
// goes in after the end and stays out of the mark (an anchor would move along).
QTextCursor MarkBefore(QTextCursor cursor, const QString& mark) {
  cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, mark.size());
  cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, mark.size());
  cursor.setKeepPositionOnInsert(true);
  return cursor;
}

// The controls reach x 638 and y 492 at the normal size (the log and the status line).
constexpr int kMinimumWidth = 646;
constexpr int kMinimumHeight = 500;

}  // namespace

TFChat::TFChat(ChatSession& session, std::function<void()> showLogin)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      session_(session),
      showLogin_(std::move(showLogin)),
      alert_([](QWidget* window) { QApplication::alert(window); }),
      beep_([] { QApplication::beep(); }) {
  setObjectName("FChat");
  setWindowTitle("Z.O.R.I.M.");
  setFont(PixelFont(11));
  move(129, 143);
  KeepOuterSize(this, {800, 600});

  // No smaller than every control needs: below it «Написать» and «Звук» were cut off.
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  MemChat = Place<QPlainTextEdit>(this, "MemChat", {216, 80, 422, 369});
  // The log is read, not written: the message field is where the user writes.
  MemChat->setReadOnly(true);
  MemChat->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MemChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemChat->setTabChangesFocus(true);  // Tab moves on, as in every other control
  // Scrolled to its top, the log asks for the room's earlier posts.
  connect(MemChat->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == MemChat->verticalScrollBar()->minimum() && isVisible()) session_.LogAtTop();
  });
  GBNames = Place<QGroupBox>(this, "GBNames", {40, 80, 175, 371}, QStringLiteral("Имена"));
  LbNames = Place<QLabel>(GBNames, "LbNames", {8, 16, 3, 13});
  // The names fill the box; the list is read, not chosen from.
  LstNames = Place<QListWidget>(GBNames, "LstNames", {8, 16, 159, 347});
  LstNames->setSelectionMode(QAbstractItemView::NoSelection);
  LstNames->setFocusPolicy(Qt::NoFocus);
  EtText = Place<QLineEdit>(this, "EtText", {40, 32, 521, 21});
  connect(EtText, &QLineEdit::returnPressed, this, [this] { EtTextKeyPress('\r'); });
  BtnWrite = Place<QPushButton>(this, "BtnWrite", {561, 32, 75, 21}, QStringLiteral("Написать"));
  connect(BtnWrite, &QPushButton::clicked, this, [this] { BtnWriteClick(); });
  TmNew.setInterval(10);
  connect(&TmNew, &QTimer::timeout, this, [this] { TmNewTimer(); });
  EdKick = Place<QLineEdit>(this, "EdKick", {39, 7, 98, 21});
  BtnKick = Place<QPushButton>(this, "BtnKick", {140, 7, 61, 20}, QStringLiteral("Выкинуть"));
  connect(BtnKick, &QPushButton::clicked, this, [this] { BtnKickClick(); });
  // In the empty space under the log and the names, clear of every other control.
  LbWho = Place<QLabel>(this, "LbWho", {216, 58, 422, 18});
  LbWho->setTextFormat(Qt::PlainText);
  // Above the send button, in the row of the kick controls and far right of them.
  ChkSound = Place<QCheckBox>(this, "ChkSound", {561, 7, 75, 21}, QStringLiteral("Звук"));
  ChkSound->setChecked(sound_.Read());
  // `clicked`, not `toggled`: only the user's choice is written, never the one just read.
  connect(ChkSound, &QCheckBox::clicked, this, [this] { ChkSoundClick(); });
  LbStatus = Place<QLabel>(this, "LbStatus", {40, 460, 598, 32});
  LbStatus->setWordWrap(true);
  LbStatus->setTextFormat(Qt::PlainText);
  LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette red = LbStatus->palette();
  red.setColor(QPalette::WindowText, QColor(160, 0, 0));
  LbStatus->setPalette(red);
  LbStatus->hide();

  setTabOrder(MemChat, GBNames);
  setTabOrder(GBNames, EtText);
  setTabOrder(EtText, BtnWrite);
  setTabOrder(BtnWrite, EdKick);
  setTabOrder(EdKick, BtnKick);
  setTabOrder(BtnKick, ChkSound);
  session_.SetView(this);
  session_.SetTicksByTimer(true);
}

void TFChat::TmNewTimer() {
  session_.TmNewTimer();
  UpdateStatus();
}

void TFChat::UpdateStatus() {
  // The clock only while there is an outage to date: reading it costs the time zone's
  // file a stat, on every tick.
  const QDateTime since = session_.PollsFailingSince();
  const QString text = since.isValid() ? ChatStatusText(since, session_.WaitingMessages(),
                                                        QDateTime::currentDateTime())
                                       : QString();
  if (text != LbStatus->text()) LbStatus->setText(text);
  LbStatus->setVisible(!text.isEmpty());
}

void TFChat::BtnKickClick() {
  const QByteArray name = ToWire(EdKick->text());
  if (!moderator_ || name.isEmpty()) return;
  session_.Kick(name);
  EdKick->clear();
}

void TFChat::ChkSoundClick() {
  try {
    sound_.Write(ChkSound->isChecked());
  } catch (const std::exception& error) {
    if (soundNotSaved_) soundNotSaved_(QString::fromStdString(error.what()));
  }
}

void TFChat::BringToFront() {
  if (!isVisible()) return;  // left: the login window is where the user is
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  EtText->setFocus(Qt::OtherFocusReason);
}

void TFChat::SettingsRead(const StartupSettings& settings) {
  if (settingsSink_) settingsSink_(settings);
}

void TFChat::EnterMemberMode() {
  moderator_ = false;
  BtnKick->setEnabled(false);
  BtnKick->hide();
  EdKick->hide();
}

void TFChat::EnterModeratorMode() {
  moderator_ = true;
  BtnKick->setEnabled(true);
}

void TFChat::Open() {
  // Another copy of the program in the same folder may have changed it since.
  ChkSound->setChecked(sound_.Read());
  if (tray_) tray_->Show(room_);
  TmNew.setInterval(10);
  TmNew.start();
  showMaximized();
  activateWindow();
  EtText->setFocus(Qt::OtherFocusReason);
}

// While the server holds polls for the session nothing needs the timer: the process sleeps
// until a post comes.
void TFChat::SetTicking(bool on) {
  if (!on) return TmNew.stop();
  if (isVisible()) TmNew.start();
}

// A login starts a log of its own: the lines of the room before do not carry over, and the
// first line after the empty one names the room.
// At its normal size (800 x 600 with the frame) every control stands where it always has;
// a bigger window gives its space to the log and the names, and the controls beside and
// below them move along.
void TFChat::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize frame = frameGeometry().size() - size();
  const QSize normal = QSize(800, 600) - frame;
  const int dx = std::max(0, width() - normal.width());
  const int dy = std::max(0, height() - normal.height());
  MemChat->setGeometry(216, 80, 422 + dx, 369 + dy);
  GBNames->setGeometry(40, 80, 175, 371 + dy);
  LstNames->setGeometry(8, 16, 159, 347 + dy);
  EtText->setGeometry(40, 32, 521 + dx, 21);
  BtnWrite->setGeometry(561 + dx, 32, 75, 21);
  LbWho->setGeometry(216, 58, 422 + dx, 18);
  ChkSound->setGeometry(561 + dx, 7, 75, 21);
  LbStatus->setGeometry(40, 460 + dy, 598 + dx, 32);
}

void TFChat::ShowWho(const QString& room, const QString& userName) {
  room_ = room;
  unread_.Reset();
  LbWho->setText(QStringLiteral("Комната «%1», вы — %2").arg(room, userName));
  ownMarks_.clear();
  MemChat->clear();
  AppendLine(RoomLogLine(room));
}

QByteArray TFChat::TakeMessageText() {
  const QByteArray text = ToWire(EtText->text());
  EtText->clear();
  return text;
}

QTextCursor TFChat::AppendLine(const QString& text, const QDateTime& written) {
  // Always a new line after the last one, so the log's first line stays empty as it starts.
  QScrollBar* scroll = MemChat->verticalScrollBar();
  // A user who scrolled back to read stays there; at the end, the log follows the end.
  const bool atEnd = scroll->value() == scroll->maximum();
  QTextCursor end(MemChat->document());
  end.movePosition(QTextCursor::End);
  // In the log's own colours, whatever the line before (one on its way is grey).
  end.insertBlock(QTextBlockFormat(), QTextCharFormat());
  // Each line carries the time it was written where the server tells it, else the time it
  // arrived.
  const QString time = written.isValid() ? PostLogTime(written, QDate::currentDate())
                                         : LogTime(QTime::currentTime());
  end.insertText(time + ' ' + text, QTextCharFormat());
  if (atEnd) scroll->setValue(scroll->maximum());
  return end;
}

void TFChat::AppendToLog(const QByteArray& line) { AppendLine(FromWire(line)); }

void TFChat::AppendPostToLog(const QByteArray& line, qint64 written) {
  AppendLine(FromWire(line), written > 0 ? QDateTime::fromSecsSinceEpoch(written) : QDateTime());
}

void TFChat::PrependPostsToLog(const QList<QByteArray>& lines, const QList<qint64>& times) {
  // After the log's first line, which stays empty; what the user reads stays in view.
  QScrollBar* scroll = MemChat->verticalScrollBar();
  const int from = scroll->value();
  QTextCursor start(MemChat->document());
  start.movePosition(QTextCursor::Start);
  start.movePosition(QTextCursor::EndOfBlock);
  const QDate today = QDate::currentDate();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const qint64 written = times.value(i);
    start.insertBlock();
    start.insertText(
        (written > 0 ? PostLogTime(QDateTime::fromSecsSinceEpoch(written), today) : QString()) +
        ' ' + FromWire(lines[i]));
  }
  scroll->setValue(from + static_cast<int>(lines.size()));
}

void TFChat::ShowMembers(const QList<QByteArray>& names) {
  LstNames->clear();
  for (const QByteArray& name : names) LstNames->addItem(FromWire(name));
  GBNames->setTitle(QStringLiteral("Имена (%1)").arg(names.size()));
}

void TFChat::ShowSending(int id, const QByteArray& line) {
  QTextCursor end = AppendLine(FromWire(line) + kSendingMark);
  QTextCursor whole = end;
  whole.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  whole.setCharFormat(OnItsWay());
  ownMarks_.insert(id, MarkBefore(end, kSendingMark));
}

void TFChat::ShowUnsent(int id, const QByteArray& line) {
  QTextCursor mark = ownMarks_.value(id);
  if (!mark.isNull() && mark.selectedText() == kSendingMark) {
    // Shown the moment it was sent: the same line now says it waits.
    mark.insertText(kUnsentMark, OnItsWay());
    ownMarks_.insert(id, MarkBefore(mark, kUnsentMark));
  } else {
    ownMarks_.insert(id, MarkBefore(AppendLine(FromWire(line) + kUnsentMark), kUnsentMark));
  }
  UpdateStatus();
}

void TFChat::ShowSent(int id) {
  QTextCursor mark = ownMarks_.take(id);
  // A mark of a log since replaced by a new login's is gone.
  if (mark.isNull()) return;
  const QString was = mark.selectedText();
  if (was != kUnsentMark && was != kSendingMark) return;
  // One that waited for the connection says it went later; one on its way simply is there.
  mark.insertText(was == kUnsentMark ? kSentMark : QString(), QTextCharFormat());
  QTextCursor whole = mark;
  whole.movePosition(QTextCursor::StartOfBlock);
  whole.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  whole.setCharFormat(QTextCharFormat());
  UpdateStatus();
}

// A batch of posts from the history comes as one notice: it counts, and sounds, once.
void TFChat::ShowNotice(const QByteArray& line) {
  // Asked before the popup shows: the popup must not make the window look left.
  const bool seen = Seen();
  if (popup_) popup_->ShowNotice(FromWire(line));
  if (unread_.MessageArrived(seen) && tray_) tray_->SetUnread(unread_.Count());
  if (ChkSound->isChecked()) beep_();
  // Until the user comes to the window, its taskbar entry asks for attention.
  if (!seen) alert_(this);
  EtText->setFocus();
}

void TFChat::ShowLogin() { showLogin_(); }

void TFChat::HideChat() {
  hide();
  if (tray_) tray_->Hide();
  TmNew.stop();
  LbStatus->clear();
  LbStatus->hide();
}

// A minimized window may still count as the active one; nobody reads it.
bool TFChat::Seen() const { return isActiveWindow() && !isMinimized(); }

// Coming back to the window, however the user does it, is reading what came meanwhile:
// restoring a minimized window need not change which window is active.
void TFChat::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const QEvent::Type type = event->type();
  if (type != QEvent::ActivationChange && type != QEvent::WindowStateChange) return;
  if (Seen() && unread_.WindowActivated() && tray_) tray_->SetUnread(unread_.Count());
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
