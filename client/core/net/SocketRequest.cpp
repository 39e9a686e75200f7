// SocketRequest.cpp: connect, write, read and close on a non-blocking socket.
#include "SocketRequest.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "LineFraming.h"

namespace zorim {
namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Buffer sizes, and every line sent at once. Set before the connect, where they shape the
// connection from its first packet on.
void Tune(int fd) {
  const int bytes = kSocketBufferBytes;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

SocketRequest::SocketRequest(Owner& owner, SocketSet& sockets, std::uint64_t slot)
    : owner_(owner), sockets_(sockets), slot_(slot) {
  deadline_.setSingleShot(true);
  // The deadline, and the moment a request that ended while it began is reported.
  connect(&deadline_, &QTimer::timeout, this, [this] {
    if (finished_) return Report();
    Finish(false, QStringLiteral("no answer in time"));
  });
}

SocketRequest::~SocketRequest() { CloseSocket(); }

void SocketRequest::Start(RequestId id, const Endpoint* address, QList<QByteArray> lines,
                          ReplyReader reader, RequestDone done, RequestLimits limits) {
  id_ = id;
  limits_ = limits;
  reader_ = std::move(reader);
  done_ = std::move(done);
  out_.clear();
  for (const QByteArray& line : lines) out_.append(line.constData(), line.size()).append("\r\n");
  sent_ = 0;
  buffer_.clear();
  outcome_ = RequestOutcome();
  finished_ = false;
  ++uses_;
  // One timer bounds the whole request, so that no server can keep a connection open.
  deadline_.start(limits_.deadlineMs);
  starting_ = true;
  if (address) Connect(*address);
  starting_ = false;
}

void SocketRequest::Connect(const Endpoint& address) {
  if (finished_) return;
  fd_ = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Finish(false, SystemError(errno));
  Tune(fd_);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
    Connected();
    Writable();
  } else if (errno != EINPROGRESS) {
    Finish(false, SystemError(errno));
  } else if (out_.empty()) {
    WatchForWrite();  // nothing to send that could say the connection is there
  } else {
    // On a near network the connection is often there already: the lines go out now,
    // and otherwise when the socket says it can take them.
    Writable();
  }
}

void SocketRequest::Writable() {
  if (finished_) return;
  while (sent_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      Connected();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) return WatchForWrite();
    const int error = errno;
    if (outcome_.connected && (error == EPIPE || error == ECONNRESET)) {
      // The server answered and closed before taking every line: its reply counts.
      Readable();
      if (!finished_) Closed();
      return;
    }
    return Finish(false, SystemError(error));
  }
  if (!outcome_.connected) return WatchForWrite();  // a request of no lines: not yet there
  if (!outcome_.written) {
    outcome_.written = true;
    if (limits_.afterWrittenMs > 0) deadline_.start(limits_.afterWrittenMs);
  }
  if (CheckComplete()) return;
  if (limits_.harvested) {
    // Not watched until the harvest: a socket watched for writing would wake the loop
    // again and again while the reply is on its way.
    if (watched_) sockets_.Unwatch(fd_);
    watched_ = false;
    owner_.HarvestLater(this, Key());
    return;
  }
  WatchForReply();
}

void SocketRequest::WatchForWrite() {
  if (!sockets_.Watch(fd_, Key(), true, watched_)) return Finish(false, SystemError(errno));
  watched_ = true;
}

// The socket was watched for writing and can be written: the connect has ended, and the
// socket's error says how.
void SocketRequest::ConnectEnded() {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) return Finish(false, SystemError(error));
  Connected();
}

void SocketRequest::WatchForReply() {
  if (!sockets_.Watch(fd_, Key(), false, watched_)) return Finish(false, SystemError(errno));
  watched_ = true;
}

void SocketRequest::Harvest(std::uint64_t key, bool read) {
  if (finished_ || key != Key()) return;
  if (read) Readable();
  if (!finished_) WatchForReply();
}

void SocketRequest::Ready(std::uint64_t key) {
  if (finished_ || key != Key()) return;
  if (!outcome_.connected) {
    ConnectEnded();
    if (finished_) return;
  }
  if (sent_ < out_.size() || !outcome_.written) return Writable();
  Readable();
}

void SocketRequest::Readable() {
  if (finished_) return;
  char chunk[16384];
  bool ended = false;
  int failure = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof chunk) break;  // all there is for now
      continue;
    }
    if (n == 0 || errno == ECONNRESET) {
      ended = true;  // the lines that came first still count
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    failure = errno;  // after the lines that came before it
    break;
  }
  try {
    while (auto line = TakeLine(buffer_, kMaxReplyLine)) {
      outcome_.reply.append(QByteArray::fromStdString(*line));
      if (CheckComplete()) return;
    }
  } catch (const std::exception& e) {
    return Finish(false, QString::fromLocal8Bit(e.what()));
  }
  if (failure != 0) return Finish(false, SystemError(failure));
  if (ended) Closed();
}

void SocketRequest::Connected() {
  if (outcome_.connected) return;
  outcome_.connected = true;
  owner_.Connected(fd_);
}

// Gives true when the request has ended.
bool SocketRequest::CheckComplete() {
  bool complete = false;
  try {
    complete = reader_(outcome_.reply);
  } catch (const std::exception& e) {
    Finish(false, QString::fromLocal8Bit(e.what()));
    return true;
  }
  if (!complete) return false;
  // A request with nothing to read back ends once its lines are with the system, which
  // sends them before the end of the connection.
  if (sent_ < out_.size()) return false;
  Finish(true, {});
  return true;
}

void SocketRequest::Closed() {
  if (finished_) return;
  outcome_.closedEarly = true;
  Finish(false, QStringLiteral("connection closed before the whole reply"));
}

void SocketRequest::CloseSocket() {
  if (fd_ < 0) return;
  ::close(fd_);  // which takes it out of the set, too
  fd_ = -1;
  watched_ = false;
}

void SocketRequest::Abandon() {
  done_ = nullptr;
  Finish(false, {});
}

void SocketRequest::Finish(bool ok, QString error) {
  if (finished_) return;
  finished_ = true;
  CloseSocket();
  outcome_.ok = ok;
  outcome_.error = std::move(error);
  // A request that ends while it begins is reported from the event loop, as every other:
  // the caller has its id before it hears of the end.
  if (starting_) return deadline_.start(0);
  Report();
}

void SocketRequest::Report() {
  deadline_.stop();
  owner_.Ended(id_);
  auto done = std::move(done_);
  done_ = nullptr;
  reader_ = nullptr;
  const RequestOutcome outcome = std::move(outcome_);
  if (done) done(outcome);
  // Only now: what `done` started must not have been given this one.
  owner_.Recycle(this);
}

}  // namespace zorim
