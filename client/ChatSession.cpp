// ChatSession.cpp: poll, send, leave and login.
#include "ChatSession.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "RequestLines.h"

namespace zorim {
namespace {

// Turns window events into protocol requests and applies their replies to the shared ChatState and
// the view. An event passes through the error hook and the busy guard, then Poll, Send or Leave
// builds its lines and hands them to RunRequest. That sets Busy and returns at once; the outcome
// arrives later in a callback. A successful poll also runs the send or leave that was marked while
// Busy was set.
std::string Str(const QByteArray& bytes) { return bytes.toStdString(); }

Room CurrentRoom(const ChatState& state) {
  return Room{Str(state.MembersFile), Str(state.DialogFile)};
}

QList<QByteArray> ToLines(const std::vector<std::string>& lines) {
  QList<QByteArray> out;
  for (const std::string& line : lines) out.append(QByteArray::fromStdString(line));
  return out;
}

// The sender of a message: the text before its first ":", or all but its last character.
QByteArray SenderOf(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  return colon >= 0 ? line.left(colon) : line.left(line.size() - 1);
}

}  // namespace

void ChatSession::TmNewTimer() {
  hook_.Guarded([this] {
    if (guard_.Tick()) Poll();
  });
}

void ChatSession::BtnWriteClick() {
  hook_.Guarded([this] {
    if (guard_.SendClick()) Send();
  });
}

void ChatSession::EtTextKeyPress(char key) {
  if (key != '\r') return;
  hook_.Guarded([this] {
    if (guard_.EnterKey()) Send();
  });
}

bool ChatSession::FormClose() {
  // Stays false when the body throws, because Guarded catches the exception and returns normally.
  // A close that was only marked as pending still counts as begun.
  bool begun = false;
  hook_.Guarded([this, &begun] {
    if (guard_.Close()) Leave();
    begun = true;
  });
  return begun;
}

void ChatSession::Poll() {
  RunRequest({QByteArray::fromStdString(PollLine(CurrentRoom(state_)))}, OneLine(), true,
             [this](const QList<QByteArray>& reply) {
               state_.LineBuffer = reply.value(0);
               ShowPollReply();
               // Runs after RunRequest has cleared Busy. A leave or send started here sets it
               // again.
               guard_.RunPending([this] { Leave(); }, [this] { Send(); });
             });
}

void ChatSession::ShowPollReply() {
  const QByteArray& line = state_.LineBuffer;
  // The empty test must precede front(). A poll that brings "ann: hi" twice in a row shows it
  // once, since LastShown still equals it.
  if (line.isEmpty() || line.front() == '#' || line == state_.LastShown) return;
  state_.LastShown = line;
  if (view_) view_->AppendToLog(line);
  if (SenderOf(line) != state_.UserName && view_) view_->ShowNotice(line);
}

void ChatSession::Send() {
  const Room room = CurrentRoom(state_);
  // Taking the text clears the field, so a send that fails later does not bring it back.
  const QByteArray text = view_ ? view_->TakeMessageText() : QByteArray();
  state_.LineBuffer = QByteArray::fromStdString(
      TrimTrailingBlanks(PostLine(room, Str(state_.UserName), Str(text))));
  QList<QByteArray> lines;
  // A blank message opens and closes a connection without a line.
  if (state_.LineBuffer != QByteArray::fromStdString(BlankPostLine(room, Str(state_.UserName)))) {
    lines.append(state_.LineBuffer);
  }
  RunRequest(lines, NoReply(), false, [](const QList<QByteArray>&) {});
}

void ChatSession::Leave() {
  // Comes first because it may throw: inRoom_ and the counter are then untouched and no request
  // goes out.
  if (view_) view_->BeginLeave();
  inRoom_ = false;
  ++leavesInFlight_;
  RunRequest(
      ToLines(LeaveLines(CurrentRoom(state_), Str(state_.UserName))), NoReply(), false,
      [this](const QList<QByteArray>&) { --leavesInFlight_; }, [this] { --leavesInFlight_; });
}

void ChatSession::Login(const QByteArray& userName, const QByteArray& password,
                        const QByteArray& roomName,
                        std::function<void(const QByteArray& status)> onStatus,
                        std::function<void()> onFailed) {
  // User and room are stored before the server answers, and later polls, sends and leaves build
  // their lines from them.
  state_.UserName = userName;
  const Room room = RoomFiles(Str(roomName));
  state_.MembersFile = QByteArray::fromStdString(room.membersFile);
  state_.DialogFile = QByteArray::fromStdString(room.dialogFile);
  const QByteArray line = QByteArray::fromStdString(JoinLine(room, Str(userName), Str(password)));
  RunRequest(
      {line}, JoinReply(), false,
      [this, onStatus](const QList<QByteArray>& reply) {
        const QByteArray status = reply.value(0);
        // Any other status leaves inRoom_ as it was and is still passed to onStatus.
        if (status == "Y" || status == "YP") inRoom_ = true;
        onStatus(status);
      },
      [this, onFailed] {
        // RunRequest leaves Busy at 1 when a request other than a poll fails, so the join clears
        // it itself.
        state_.Busy = 0;
        if (onFailed) onFailed();
      });
}

void ChatSession::LeaveBeforeExit(int waitMs) {
  if (inRoom_) {
    inRoom_ = false;
    ++leavesInFlight_;
    // Goes straight to the channel: Busy is not touched and a failure is not logged, but either
    // outcome lowers the counter.
    channel_.RunRequest(ToLines(LeaveLines(CurrentRoom(state_), Str(state_.UserName))), NoReply(),
                        [this](const RequestOutcome&) { --leavesInFlight_; });
  }
  // Closing the windows at the end may have started a leave of its own: it must get out too.
  QElapsedTimer clock;
  clock.start();
  while (leavesInFlight_ > 0 && clock.elapsed() < waitMs) {
    // The requests need a running event loop to finish, so it is run in slices of about 10 ms,
    // with the counter and the clock checked between them. A waitMs of 0 skips the loop.
    QEventLoop wait;
    QTimer::singleShot(10, &wait, &QEventLoop::quit);
    wait.exec();
  }
}

void ChatSession::RunRequest(QList<QByteArray> lines, ReplyReader reader, bool isPoll,
                             std::function<void(const QList<QByteArray>&)> onSuccess,
                             std::function<void()> onFailed) {
  state_.Busy = 1;
  channel_.RunRequest(std::move(lines), std::move(reader),
                      [this, isPoll, onSuccess = std::move(onSuccess),
                       onFailed = std::move(onFailed)](const RequestOutcome& outcome) {
                        // The poll clears Busy with its disconnect, also when it failed.
                        if (isPoll && outcome.connected) state_.Busy = 0;
                        // After a failed send or leave, or a poll that never connected, Busy stays
                        // 1 here; the counting in BusyGuard ends it.
                        if (!outcome.ok) {
                          hook_.AppException(outcome.error);
                          if (onFailed) hook_.Guarded(onFailed);
                          return;
                        }
                        // Must precede onSuccess: a request started in there sets Busy to 1, and
                        // clearing it afterwards would let a second one in beside it.
                        state_.Busy = 0;
                        hook_.Guarded([&] { onSuccess(outcome.reply); });
                      });
}

}  // namespace zorim
