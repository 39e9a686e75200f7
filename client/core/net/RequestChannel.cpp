// RequestChannel.cpp: one connection per request: a system socket for an address, a
// QTcpSocket for a name.
#include "RequestChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QTcpSocket>
#include <QTimer>
#include <optional>
#include <stdexcept>
#include <utility>

#include "JoinReply.h"
#include "LineFraming.h"
#include "SocketRequest.h"
#include "SocketSet.h"

namespace zorim {

// The life of one request. Deletes itself (and its socket) once it has ended.
class Request : public QObject {
 public:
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
    if (channel_.connectedHook_) channel_.connectedHook_(socket_->socketDescriptor());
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
    buffer_ += socket_->readAll().toStdString();
    try {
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

  void Finish(bool ok, QString error) {
    if (finished_) return;
    finished_ = true;
    deadline_.stop();
    outcome_.ok = ok;
    outcome_.error = std::move(error);
    if (!awaitingFlush_ || !ok) socket_->abort();
    channel_.Ended(id_);
    auto done = std::move(done_);
    const RequestOutcome outcome = std::move(outcome_);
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

namespace {

// The address a host names without a lookup: a dotted IPv4 address, an IPv6 address, or
// "localhost" (any letter case), which is 127.0.0.1.
std::optional<std::pair<sockaddr_storage, socklen_t>> AddressOf(const QString& host, quint16 port) {
  const QByteArray text = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                              ? QByteArray("127.0.0.1")
                              : host.toLatin1();
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return std::pair{address, static_cast<socklen_t>(sizeof(sockaddr_in))};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return std::pair{address, static_cast<socklen_t>(sizeof(sockaddr_in6))};
  }
  return std::nullopt;
}

}  // namespace

RequestChannel::~RequestChannel() {
  // The requests are children and go with the channel; none may report into a caller that
  // is being torn down.
  const QList<Request*> requests = open_.values();
  for (Request* request : requests) request->Abandon();
  const QList<SocketRequest*> raw = openSockets_.values();
  for (SocketRequest* request : raw) request->Abandon();
}

SocketRequest* RequestChannel::IdleSocketRequest() {
  if (!idle_.empty()) {
    SocketRequest* request = idle_.back();
    idle_.pop_back();
    return request;
  }
  if (!sockets_) {
    sockets_ = std::make_unique<SocketSet>([this](std::uint64_t key) {
      const std::size_t slot = key & 0xffff;
      if (slot < requests_.size()) requests_[slot]->Ready(key);
    });
  }
  requests_.push_back(std::make_unique<SocketRequest>(
      *this, *sockets_, requests_.size(), [this](SocketRequest* done) { idle_.push_back(done); }));
  return requests_.back().get();
}

std::optional<std::pair<sockaddr_storage, socklen_t>> RequestChannel::Address() const {
  return AddressOf(host_, port_);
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
  if (OpenRequests() >= kMaxOpenRequests) {
    QTimer::singleShot(0, this, [done = std::move(done)] {
      RequestOutcome refused;
      refused.error = QStringLiteral("too many connections open");
      done(refused);
    });
    return 0;
  }
  const RequestId id = ++lastId_;
  const QString& target = host.isEmpty() ? host_ : host;
  if (const auto address = AddressOf(target, port_)) {
    SocketRequest* request = IdleSocketRequest();
    openSockets_.insert(id, request);
    request->Start(id, address->first, address->second, std::move(lines), std::move(reader),
                   std::move(done), limits);
    return id;
  }
  auto* request =
      new Request(*this, id, std::move(lines), std::move(reader), std::move(done), limits);
  open_.insert(id, request);
  request->Start(target, port_);
  return id;
}

void RequestChannel::Harvest(bool read) {
  const auto pending = std::exchange(harvest_, {});
  for (const auto& [request, key] : pending) request->Harvest(key, read);
}

bool RequestChannel::Written(RequestId id) const {
  if (const SocketRequest* raw = openSockets_.value(id)) return raw->Written();
  const Request* request = open_.value(id);
  return request && request->Written();
}

void RequestChannel::Abandon(RequestId id) {
  if (SocketRequest* raw = openSockets_.value(id)) return raw->Abandon();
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
    return lines.size() >= 2 + std::max(count, 0);
  };
}

ReplyReader ClaimedJoinReply() {
  return [join = JoinReply()](const QList<QByteArray>& lines) {
    if (!join(lines)) return false;
    if (lines[0].front() != 'Y') return true;
    return lines.size() >= 3 + std::max(lines[1].toInt(), 0);
  };
}

LoginResult LoginResultOf(const QByteArray& status) {
  switch (
      JoinStatusOf(std::string_view(status.constData(), static_cast<std::size_t>(status.size())))) {
    case JoinStatus::Joined:
      return LoginResult::Member;
    case JoinStatus::JoinedAsModerator:
      return LoginResult::Moderator;
    case JoinStatus::Taken:
      break;
  }
  return LoginResult::Refused;
}

}  // namespace zorim
