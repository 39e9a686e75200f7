// RequestChannel.cpp: one QTcpSocket per request.
#include "RequestChannel.h"

#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

#include "ClientSettings.h"
#include "LineFraming.h"

namespace zorim {
namespace {

// The life of one request. Deletes itself (and its socket) once `done` has been called.
class Request : public QObject {
 public:
  // The request is a child of the channel and the socket a child of the request, so Qt's ownership
  // frees both if the channel is destroyed first.
  Request(QObject* parent, QList<QByteArray> lines, ReplyReader reader,
          std::function<void(const RequestOutcome&)> done)
      : QObject(parent),
        lines_(std::move(lines)),
        reader_(std::move(reader)),
        done_(std::move(done)),
        socket_(new QTcpSocket(this)) {}

  void Start(const QString& host, quint16 port) {
    // The handlers are connected before connectToHost so that no signal is missed. Every path from
    // them ends in Finish.
    connect(socket_, &QTcpSocket::connected, this, [this] { OnConnected(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { OnDisconnected(); });
    connect(socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { OnError(); });
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { Finish(false, QStringLiteral("connect timed out")); });
    connectTimer_.start(kConnectTimeoutMs);
    socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBufferBytes);
    socket_->connectToHost(host, port);
  }

 private:
  void OnConnected() {
    connectTimer_.stop();
    outcome_.connected = true;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray out;
    for (const QByteArray& line : lines_) out += line + "\r\n";
    socket_->write(out);
    // Asked once before any reply: NoReply is complete already, while OneLine and JoinReply wait
    // for lines.
    CheckComplete();
  }

  void OnReadyRead() {
    // Signals can still arrive between Finish and the deferred deletion.
    if (finished_) return;
    buffer_ += socket_->readAll().toStdString();
    try {
      // One read may bring several lines or only part of one. The reader is asked after each line,
      // and lines beyond a complete reply are ignored.
      while (auto line = TakeLine(buffer_, kMaxReplyLine)) {
        outcome_.reply.append(QByteArray::fromStdString(*line));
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
      return true;
    }
    if (!complete) return false;
    // abort() in Finish would drop bytes not yet written, so a request without a reply closes
    // gracefully and ends in OnDisconnected. With no lines at all nothing is waiting, and it
    // finishes right here.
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
    // Bytes that came with the close may complete the reply or make the reader throw; both set
    // finished_, hence the second test below.
    if (socket_->bytesAvailable() > 0) OnReadyRead();
    if (!finished_) Finish(false, QStringLiteral("connection closed before the whole reply"));
  }

  void OnError() {
    if (finished_) return;
    // The server closes after it has answered: the reply may be complete already.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) return OnDisconnected();
    Finish(false, socket_->errorString());
  }

  void Finish(bool ok, QString error) {
    if (finished_) return;
    // Set before abort(), which can emit disconnected at once and lead back into OnDisconnected.
    finished_ = true;
    connectTimer_.stop();
    outcome_.ok = ok;
    outcome_.error = std::move(error);
    // Skipped after a successful flush, where the socket has already disconnected.
    if (!awaitingFlush_ || !ok) socket_->abort();
    auto done = std::move(done_);
    const RequestOutcome outcome = std::move(outcome_);
    // Deletion is deferred because this runs inside a signal of the request's own socket or timer.
    // It is scheduled before done, so it happens whatever done does.
    deleteLater();
    done(outcome);
  }

  QList<QByteArray> lines_;
  ReplyReader reader_;
  std::function<void(const RequestOutcome&)> done_;
  QTcpSocket* socket_;
  QTimer connectTimer_;
  std::string buffer_;
  RequestOutcome outcome_;
  bool finished_ = false;
  bool awaitingFlush_ = false;
};

}  // namespace

RequestChannel::RequestChannel(QString host, quint16 port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {}

void RequestChannel::RunRequest(QList<QByteArray> lines, ReplyReader reader,
                                std::function<void(const RequestOutcome&)> done) {
  // No pointer is kept, as the request deletes itself; several can run side by side.
  auto* request = new Request(this, std::move(lines), std::move(reader), std::move(done));
  request->Start(host_, port_);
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
    // A refusal is complete with its status line alone. The empty test above keeps front() valid.
    if (lines[0].front() != 'Y') return true;
    if (lines.size() < 2) return false;
    bool number = false;
    const int count = lines[1].toInt(&number);
    if (!number) throw std::runtime_error("member count is not a number");
    // Status and count lines plus the names: a count of 3 needs 5 lines, and 0 or a negative count
    // needs 2.
    return lines.size() >= 2 + std::max(count, 0);
  };
}

}  // namespace zorim
