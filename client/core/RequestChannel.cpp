// RequestChannel.cpp: one QTcpSocket per request.
#include "RequestChannel.h"

#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

#include "LineFraming.h"

namespace zorim {

// The life of one request. Deletes itself (and its socket) once it has ended.
class Request : public QObject {
 public:
  // The channel is the QObject parent and the socket is a child of the request, so deleting either
  // one also deletes what hangs below it.
  Request(RequestChannel& channel, RequestId id, QList<QByteArray> lines, ReplyReader reader,
          std::function<void(const RequestOutcome&)> done, RequestLimits limits)
      : QObject(&channel),
        limits_(limits),
        channel_(channel),
        id_(id),
        lines_(std::move(lines)),
        reader_(std::move(reader)),
        done_(std::move(done)),
        socket_(new QTcpSocket(this)) {}

  // The signals are connected before connectToHost, so nothing the socket reports during that call
  // is missed.
  void Start(const QString& host, quint16 port) {
    connect(socket_, &QTcpSocket::connected, this, [this] { OnConnected(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { OnDisconnected(); });
    connect(socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { OnError(); });
    // One timer bounds the whole request, so that no server can keep a connection open.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { Finish(false, QStringLiteral("no answer in time")); });
    deadline_.start(limits_.deadlineMs);
    socket_->connectToHost(host, port);
  }

  bool Written() const { return outcome_.written; }
  // Ends the request without telling anyone.
  void Abandon() {
    // With `done_` cleared first, Finish still aborts the socket, takes the id off the channel and
    // schedules the deletion, but has nobody to call.
    done_ = nullptr;
    Finish(false, {});
  }

 private:
  void OnConnected() {
    outcome_.connected = true;
    // Buffer sizes only stick on a socket that exists, so they are set now.
    socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBufferBytes);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (channel_.connectedHook_) channel_.connectedHook_(*socket_);
    QByteArray out;
    for (const QByteArray& line : lines_) out += line + "\r\n";
    toWrite_ = out.size();
    if (limits_.afterWrittenMs > 0) {
      connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        toWrite_ -= bytes;
        if (toWrite_ > 0 || outcome_.written) return;
        outcome_.written = true;
        deadline_.start(limits_.afterWrittenMs);
      });
    }
    socket_->write(out);
    CheckComplete();
  }

  void OnReadyRead() {
    if (finished_) return;
    // A read may end in the middle of a line or hold several, so bytes gather in `buffer_` and the
    // loop takes lines until there are none.
    buffer_ += socket_->readAll().toStdString();
    try {
      while (auto line = TakeLine(buffer_, kMaxReplyLine)) {
        outcome_.reply.append(QByteArray::fromStdString(*line));
        // Finish moves `outcome_` away, so no further line may be appended after the end.
        if (CheckComplete()) return;
      }
    } catch (const std::exception& e) {
      Finish(false, QString::fromLocal8Bit(e.what()));
    }
  }

  // Gives true when the request has ended.
  bool CheckComplete() {
    bool complete = false;
    try {
      complete = reader_(outcome_.reply);
    } catch (const std::exception& e) {
      Finish(false, QString::fromLocal8Bit(e.what()));
      // An exception from the reader has already finished the request, and true makes the caller
      // stop as it does for a complete reply.
      return true;
    }
    if (!complete) return false;
    // write() only queues the bytes, and the abort in Finish would throw away those still queued.
    // disconnectFromHost sends them first, and OnDisconnected then finishes with success. The flag
    // is set before the call, in case the disconnect is reported during it. Until then `finished_`
    // stays false and the deadline keeps running.
    if (outcome_.reply.isEmpty() && socket_->bytesToWrite() > 0) {
      // Nothing to read back: the lines go out, then the connection closes.
      awaitingFlush_ = true;
      socket_->disconnectFromHost();
      return true;
    }
    Finish(true, {});
    return true;
  }

  void OnDisconnected() {
    if (finished_) return;
    if (awaitingFlush_) return Finish(true, {});
    // Reply bytes may still lie unread when the connection ends. They are read first, and only a
    // reply that is still incomplete counts as closed early.
    if (socket_->bytesAvailable() > 0) OnReadyRead();
    if (finished_) return;
    outcome_.closedEarly = true;
    Finish(false, QStringLiteral("connection closed before the whole reply"));
  }

  void OnError() {
    if (finished_) return;
    // The server closes after it has answered: the reply may be complete already.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) return OnDisconnected();
    Finish(false, socket_->errorString());
  }

  // Every end comes through here, and only the first counts. `finished_` is set before abort(),
  // which can emit disconnected at once and lead back into this class.
  void Finish(bool ok, QString error) {
    if (finished_) return;
    finished_ = true;
    deadline_.stop();
    outcome_.ok = ok;
    outcome_.error = std::move(error);
    // A failure aborts even while the lines are being flushed, for instance when the deadline
    // passes.
    if (!awaitingFlush_ || !ok) socket_->abort();
    // The id is given up before `done` runs, so with 8 requests open `done` sees 7 and can start
    // another.
    channel_.Ended(id_);
    auto done = std::move(done_);
    const RequestOutcome outcome = std::move(outcome_);
    // Deletion waits for the event loop, since this often runs inside a signal of the socket that
    // would be deleted with it.
    deleteLater();
    if (done) done(outcome);
  }

  RequestLimits limits_;
  qint64 toWrite_ = 0;
  RequestChannel& channel_;
  RequestId id_;
  QList<QByteArray> lines_;
  ReplyReader reader_;
  std::function<void(const RequestOutcome&)> done_;
  QTcpSocket* socket_;
  QTimer deadline_;
  std::string buffer_;
  RequestOutcome outcome_;
  bool finished_ = false;
  bool awaitingFlush_ = false;
};

RequestChannel::RequestChannel(QString host, quint16 port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {}

RequestChannel::~RequestChannel() {
  // The requests are children and go with the channel; none may report into a caller that
  // is being torn down.
  const QList<Request*> requests = open_.values();
  for (Request* request : requests) request->Abandon();
}

RequestId RequestChannel::RunRequest(QList<QByteArray> lines, ReplyReader reader,
                                     std::function<void(const RequestOutcome&)> done,
                                     RequestLimits limits) {
  return RunRequestTo(host_, std::move(lines), std::move(reader), std::move(done), limits);
}

RequestId RequestChannel::RunRequestTo(const QString& host, QList<QByteArray> lines,
                                       ReplyReader reader,
                                       std::function<void(const RequestOutcome&)> done,
                                       RequestLimits limits) {
  ++begun_;
  if (open_.size() >= kMaxOpenRequests) {
    QTimer::singleShot(0, this, [done = std::move(done)] {
      RequestOutcome refused;
      refused.error = QStringLiteral("too many connections open");
      done(refused);
    });
    return 0;
  }
  const RequestId id = ++lastId_;
  auto* request =
      new Request(*this, id, std::move(lines), std::move(reader), std::move(done), limits);
  open_.insert(id, request);
  request->Start(host.isEmpty() ? host_ : host, port_);
  return id;
}

bool RequestChannel::Written(RequestId id) const {
  const Request* request = open_.value(id);
  return request && request->Written();
}

void RequestChannel::Abandon(RequestId id) {
  if (Request* request = open_.value(id)) request->Abandon();
}

ReplyReader NoReply() {
  return [](const QList<QByteArray>&) { return true; };
}

ReplyReader OneLine() {
  return [](const QList<QByteArray>& lines) { return lines.size() >= 1; };
}

ReplyReader JoinReply() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    if (lines[0].isEmpty()) throw std::runtime_error("empty status line");
    if (lines[0].front() != 'Y') return true;
    if (lines.size() < 2) return false;
    bool number = false;
    const int count = lines[1].toInt(&number);
    if (!number) throw std::runtime_error("member count is not a number");
    // "Y", "2" and two names are complete at 2 + 2 = 4 lines. A negative count is taken as 0, so
    // two lines are enough.
    return lines.size() >= 2 + std::max(count, 0);
  };
}

LoginResult LoginResultOf(const QByteArray& status) {
  if (status == "Y") return LoginResult::Member;
  if (status == "YP") return LoginResult::Moderator;
  return LoginResult::Refused;
}

}  // namespace zorim
