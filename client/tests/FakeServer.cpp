// FakeServer.cpp: answers each connection's first line as the script says.
#include "FakeServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace zorim {

FakeServer::FakeServer(std::function<FakeReply(const QByteArray&)> script)
    : script_(std::move(script)) {
  server_.listen(QHostAddress::LocalHost, 0);
  // Kept because serverPort() is 0 once the server is closed, and Restart needs the same number.
  port_ = server_.serverPort();
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      ++connections_;
      // Shared by the two handlers below: what readyRead gathers, disconnected files as received.
      auto data = std::make_shared<QByteArray>();
      auto answered = std::make_shared<bool>(false);
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, data, answered] {
        *data += socket->readAll();
        const qsizetype lf = data->indexOf('\n');
        // The line may come in pieces, so nothing is answered before its LF; later bytes are kept
        // but get no answer.
        if (*answered || lf < 0) return;
        *answered = true;
        QByteArray line = data->left(lf);
        if (line.endsWith('\r')) line.chop(1);
        lines_.append(line);
        const FakeReply reply = script_ ? script_(line) : FakeReply{};
        // The client may hang up during the delay; the pointer is then null and the reply is
        // dropped.
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(reply.delayMs, this, [target, reply] {
          if (!target) return;
          target->write(reply.bytes);
          if (reply.close) target->disconnectFromHost();
        });
      });
      connect(socket, &QTcpSocket::disconnected, socket, [this, socket, data] {
        *data += socket->readAll();
        received_.append(*data);
        // Not deleted outright: this runs inside the socket's own signal.
        socket->deleteLater();
      });
    }
  });
}

void FakeServer::Stop() { server_.close(); }

bool FakeServer::Restart() { return server_.listen(QHostAddress::LocalHost, port_); }

}  // namespace zorim
