// FakeServer.h: a scripted chat server inside a test, on 127.0.0.1 and a port of its own.
#pragma once

#include <QByteArray>
#include <QList>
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
  // Stops listening (connections are then refused) or listens again on the same port.
  void Stop();
  bool Restart();

  int Connections() const { return connections_; }
  // Every byte each finished connection sent, in the order they ended.
  const QList<QByteArray>& Received() const { return received_; }
  // The first lines of all connections so far (without CR LF), in order of arrival.
  const QList<QByteArray>& Lines() const { return lines_; }

 private:
  quint16 port_ = 0;
  std::function<FakeReply(const QByteArray&)> script_;
  int connections_ = 0;
  QList<QByteArray> received_;
  QList<QByteArray> lines_;
  // Last, so that it goes first: its sockets report their end into the members above.
  QTcpServer server_;
};

}  // namespace zorim
