// RequestChannel.h: carries out one request on a connection of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace zorim {

// Told each reply line as it arrives (all lines so far); says whether the reply is
// complete. Throws std::runtime_error for a reply the request cannot take.
using ReplyReader = std::function<bool(const QList<QByteArray>& lines)>;

struct RequestOutcome {
  bool ok = false;
  bool connected = false;  // the connect succeeded, so the lines were (being) written
  QString error;           // why it failed
  QList<QByteArray> reply;
};

class RequestChannel : public QObject {
  Q_OBJECT
 public:
  explicit RequestChannel(QString host = "127.0.0.1", quint16 port = 6991,
                          QObject* parent = nullptr);

  void SetHost(QString host) { host_ = std::move(host); }
  const QString& Host() const { return host_; }
  quint16 Port() const { return port_; }

  // Connects, writes `lines` (each with CR LF), lets `reader` take the reply lines, and
  // disconnects; then calls `done` from the event loop. Never blocks: every request runs
  // on a socket of its own, driven by the socket's signals.
  void RunRequest(QList<QByteArray> lines, ReplyReader reader,
                  std::function<void(const RequestOutcome&)> done);

 private:
  QString host_;
  quint16 port_;
};

// Readers for the requests of the protocol.
ReplyReader NoReply();
ReplyReader OneLine();
// The join reply: a status line (an empty one is an error); after a status beginning with
// "Y", the count line (not a number is an error) and that many names.
ReplyReader JoinReply();

}  // namespace zorim
