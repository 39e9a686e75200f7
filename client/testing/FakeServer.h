// FakeServer.h: a scripted chat server inside a test, on 127.0.0.1 and a port of its own,
// and a listener that never takes a connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <functional>

namespace zorim {

struct FakeReply {
  QByteArray bytes;   // sent as they are, after the delay
  int delayMs = 0;    // how long the server sits on the request first
  bool close = true;  // close after sending; false keeps the connection open
};

class FakeServer : public QObject {
  Q_OBJECT
 public:
  // `script` answers each connection's first line.
  explicit FakeServer(std::function<FakeReply(const QByteArray& line)> script = {});

  quint16 Port() const { return server_.serverPort(); }
  void SetScript(std::function<FakeReply(const QByteArray& line)> script) {
    script_ = std::move(script);
  }
  // Closes every connection as soon as it is accepted, before reading anything.
  void SetCloseAtOnce(bool closeAtOnce) { closeAtOnce_ = closeAtOnce; }
  // Stops listening (connections are then refused) or listens again on the same port.
  void Stop();
  bool Restart();

  int Connections() const { return connections_; }
  // Connections accepted and not yet closed by either side.
  int OpenConnections() const { return open_; }
  // Every byte each finished connection sent, in the order they ended.
  const QList<QByteArray>& Received() const { return received_; }
  // The first lines of all connections so far (without CR LF), in order of arrival.
  const QList<QByteArray>& Lines() const { return lines_; }

 private:
  quint16 port_ = 0;
  std::function<FakeReply(const QByteArray&)> script_;
  bool closeAtOnce_ = false;
  int connections_ = 0;
  int open_ = 0;
  QList<QByteArray> received_;
  QList<QByteArray> lines_;
  // Last, so that it goes first: its sockets report their end into the members above.
  QTcpServer server_;
};

// A listener on 127.0.0.2 (or 127.0.0.1, in place of a server stopped there) whose queue is
// full: a connect to it waits without an answer, as with a server host that drops
// connection attempts.
class FullListener {
 public:
  explicit FullListener(quint16 port, bool loopbackOne = false);
  ~FullListener();
  QString Host() const { return host_; }

 private:
  QString host_;
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
};

// One room as a server keeps it, to answer a FakeServer's lines: joins, leaves, posts and
// polls as the plain protocol has them and, when `history` is set, the probe and extended
// polls. Without history the probe is refused (closed with no reply) and an extended poll
// is an ordinary poll. Posts are stored as they come: a byte 26 in them is not cut off, so
// the plain reply can hold whatever a hostile peer posts.
struct FakeRoom {
  FakeReply Answer(const QByteArray& line);
  // Adds a post as another user's post line would.
  void Post(const QByteArray& text);
  quint64 Newest() const { return first + static_cast<quint64>(posts.size()) - 1; }

  bool history = true;
  int version = 1;  // of history the probe names; 2 would promise held polls it cannot hold
  quint64 epoch = 0x0123456789abcdef;
  quint64 first = 1;        // the number of posts[0]
  QList<QByteArray> posts;  // the history, oldest first
  QByteArray last;          // what a plain poll reads
};

// Sockets this process has open, of every kind.
int OpenSocketsOfThisProcess();

}  // namespace zorim
