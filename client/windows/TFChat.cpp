// TFChat.cpp: the chat window's controls; its handlers hand over to ChatSession.
#include "TFChat.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QGridLayout>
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

// A button's width: the one it has always had, or more where this system's font makes its
// caption wider than that leaves room for.
int ButtonWidth(const QAbstractButton* button, int width) {
  return std::max(width, button->fontMetrics().horizontalAdvance(button->text()) + 12);
}

// The log's least size, beside the names' fixed width: the window goes no smaller.
constexpr int kLogMinimumWidth = 200;
constexpr int kLogMinimumHeight = 120;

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

  Arrange();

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

// Three columns: the names (the kick controls above them), the log, and the buttons'
// width (the sound box above the send button); the log spans the last two, the message
// field the first two. The controls keep their heights and the names their width; the log
// takes the rest of the window, and the names the rest of its height. The window is no
// smaller than the layout's least size, at which every control is whole.
void TFChat::Arrange() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(40, 7, 40, 8);
  grid->setHorizontalSpacing(1);
  grid->setVerticalSpacing(4);
  for (QWidget* fixed : {static_cast<QWidget*>(EdKick), static_cast<QWidget*>(EtText),
                         static_cast<QWidget*>(BtnWrite), static_cast<QWidget*>(ChkSound)}) {
    fixed->setFixedHeight(21);
  }
  EdKick->setFixedWidth(98);
  BtnKick->setFixedSize(ButtonWidth(BtnKick, 61), 20);
  BtnWrite->setFixedWidth(std::max(ButtonWidth(BtnWrite, 75), ChkSound->sizeHint().width()));
  ChkSound->setFixedWidth(BtnWrite->width());
  LbWho->setFixedHeight(18);
  LbWho->setMinimumWidth(1);  // a long room name is cut, not the window made wider
  LbStatus->setFixedHeight(32);
  // The status line comes and goes; the log does not jump when it does.
  QSizePolicy keep = LbStatus->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  LbStatus->setSizePolicy(keep);
  for (QWidget* kick : {static_cast<QWidget*>(EdKick), static_cast<QWidget*>(BtnKick)}) {
    QSizePolicy kept = kick->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    kick->setSizePolicy(kept);
  }
  GBNames->setFixedWidth(175);
  auto* names = new QVBoxLayout(GBNames);
  names->setContentsMargins(8, 0, 8, 8);  // below the caption
  names->addWidget(LstNames);
  MemChat->setMinimumSize(kLogMinimumWidth, kLogMinimumHeight);

  auto* kicks = new QHBoxLayout();
  kicks->setSpacing(3);
  kicks->addWidget(EdKick);
  kicks->addWidget(BtnKick);
  kicks->addStretch();
  grid->addLayout(kicks, 0, 0);
  grid->addWidget(ChkSound, 0, 2);
  grid->addWidget(EtText, 1, 0, 1, 2);
  grid->addWidget(BtnWrite, 1, 2);
  grid->addWidget(LbWho, 2, 1, 1, 2, Qt::AlignBottom);
  grid->setRowMinimumHeight(2, 19);  // five above the room line, four below
  grid->addWidget(GBNames, 3, 0);
  grid->addWidget(MemChat, 3, 1, 1, 2);
  grid->addWidget(LbStatus, 4, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);
}

// A login starts a log of its own: the lines of the room before do not carry over, and the
// first line after the empty one names the room.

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
