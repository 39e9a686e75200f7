// FakeServer.cpp: answers each connection's first line as the script says.
#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>

#include "HistoryLines.h"

namespace zorim {

// Plays the far side of the client's connections on Qt's event loop, so a test has to keep that
// loop running to get answers. The first complete line of a connection goes to script_, its reply
// is sent after the delay, and the bytes received are filed when the connection ends.
// FakeRoom::Answer can supply such replies from a room's posts. FullListener covers the opposite
// case, a host that gives no answer to a connect, and the socket count lets a test look for
// connections left open.
FakeServer::FakeServer(std::function<FakeReply(const QByteArray&)> script)
    : script_(std::move(script)) {
  // Port 0 lets the system pick a free one. port_ keeps the number because serverPort() is 0 once
  // the server is closed, and Restart needs it.
  server_.listen(QHostAddress::LocalHost, 0);
  port_ = server_.serverPort();
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++connections_;
      ++open_;
      auto data = std::make_shared<QByteArray>();
      auto answered = std::make_shared<bool>(false);
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, data, answered] {
        *data += socket->readAll();
        const qsizetype lf = data->indexOf('\n');
        // A line can arrive in pieces, so nothing happens before its LF. Bytes after the answered
        // line are still collected for received_.
        if (*answered || lf < 0) return;
        *answered = true;
        QByteArray line = data->left(lf);
        if (line.endsWith('\r')) line.chop(1);
        lines_.append(line);
        const FakeReply reply = script_ ? script_(line) : FakeReply{};
        // The client may hang up during the delay; the QPointer is then null and the reply is
        // dropped.
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(reply.delayMs, this, [target, reply] {
          if (!target) return;
          target->write(reply.bytes);
          if (reply.close) target->disconnectFromHost();
        });
      });
      connect(socket, &QTcpSocket::disconnected, socket, [this, socket, data] {
        --open_;
        *data += socket->readAll();
        received_.append(*data);
        // The socket is still emitting this signal, so it cannot be deleted directly.
        socket->deleteLater();
      });
      // Comes after the handlers are connected, so that the abort still lowers open_.
      if (closeAtOnce_) socket->abort();
    }
  });
}

// Only listening stops; connections already accepted go on.
void FakeServer::Stop() { server_.close(); }

bool FakeServer::Restart() { return server_.listen(QHostAddress::LocalHost, port_); }

FullListener::FullListener(quint16 port, bool loopbackOne)
    : host_(loopbackOne ? "127.0.0.1" : "127.0.0.2") {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port may still have connections of a stopped server in TIME_WAIT.
  const int reuse = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(loopbackOne ? 0x7f000001 : 0x7f000002);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 0) != 0) {
    qFatal("cannot listen on %s", qPrintable(host_));
  }
  // With a backlog of 0 Linux queues a single connection, so two fillers are enough. They are
  // non-blocking because nothing accepts them and a blocking connect would hang.
  for (int& filler : fillers_) {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Gives the fillers' handshakes time to fill the queue.
  QTest::qWait(50);
}

FullListener::~FullListener() {
  for (int filler : fillers_) ::close(filler);
  ::close(listener_);
}

FakeReply FakeRoom::Answer(const QByteArray& line) {
  const std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
  if (IsHistoryProbe(text)) {
    return history ? FakeReply{"\x1Azorim-history " + QByteArray::number(version) + "\r\n"}
                   : FakeReply{};
  }
  if (const auto poll = ParseHistoryPoll(text); poll && history) {
    HistoryHeader header{epoch, posts.isEmpty() ? first - 1 : Newest(), 0, std::nullopt};
    std::string entries;
    for (qsizetype i = 0; poll->after && i < posts.size(); ++i) {
      const quint64 seq = first + static_cast<quint64>(i);
      // With first 1, three posts and after 1, entries 2 and 3 are sent. At the limit the oldest
      // are kept.
      if (seq <= *poll->after || header.count == kMaxHistoryEntries) continue;
      AppendHistoryEntryLine(seq, posts[i].toStdString(), entries);
      ++header.count;
    }
    return FakeReply{QByteArray::fromStdString(HistoryHeaderLine(header) + "\r\n" + entries)};
  }
  if (line.startsWith('?')) return FakeReply{last + "\r\n"};
  if (line.startsWith('+')) {
    last.clear();  // a join empties the last message, not the history
    return FakeReply{"Y\r\n1\r\nBob\r\n"};
  }
  if (line.startsWith('-')) return FakeReply{};
  // The text starts after the second plus and may hold more: "a+b+1+1" posts "1+1".
  const qsizetype plus = line.indexOf('+', line.indexOf('+') + 1);
  if (plus >= 0) Post(line.mid(plus + 1));
  return FakeReply{};
}

void FakeRoom::Post(const QByteArray& text) {
  posts.append(text);
  last = text;
}

int OpenSocketsOfThisProcess() {
  int sockets = 0;
  const QDir fds("/proc/self/fd");
  for (const QString& name :
       fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    char target[64] = {};
    const QByteArray path = QFile::encodeName(fds.filePath(name));
    // readlink adds no terminator; the zeroed buffer, one byte longer than the limit, supplies it.
    if (::readlink(path.constData(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "socket:", 7) == 0) {
      ++sockets;
    }
  }
  return sockets;
}

}  // namespace zorim
