// RequestChannel.h: carries out one request on a connection of its own.
#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Defaults.h"

namespace zorim {

// At most this many requests have a connection open at once, whatever the server does.
inline constexpr int kMaxOpenRequests = 8;
// A request that has not ended this long after it began fails: connect, write and reply
// together.
inline constexpr int kRequestTimeoutMs = 10000;
// Send and receive buffer sizes of every connection.
inline constexpr int kSocketBufferBytes = 100000;

// How long a request may take.
struct RequestLimits {
  // From the start to the end of the request: connect, write and reply together.
  int deadlineMs = kRequestTimeoutMs;
  // Once every line has gone out, the deadline moves to this long from then (0: it stays):
  // a join whose line the server has must not be given up while the server still answers.
  int afterWrittenMs = 0;
  // The reply is looked for at the next Harvest (the next tick) rather than waited for,
  // where the host is given as an address (a name's requests wait as always): a reply
  // that is there by then costs the process no wake-up of its own.
  bool harvested = false;
};

// Told each reply line as it arrives (all lines so far); says whether the reply is
// complete. Throws std::runtime_error for a reply the request cannot take.
using ReplyReader = std::function<bool(const QList<QByteArray>& lines)>;

struct RequestOutcome {
  bool ok = false;
  bool connected = false;    // the connect succeeded, so the lines were (being) written
  bool closedEarly = false;  // the server closed the connection before the reply was whole
  bool written = false;      // every line went out
  QString error;             // why it failed
  QList<QByteArray> reply;
};

class Request;
class SocketRequest;
class SocketSet;

// Names a request in progress; 0 names none.
using RequestId = quint64;

class RequestChannel : public QObject {
  Q_OBJECT
 public:
  explicit RequestChannel(QString host = kDefaultHost, quint16 port = kPort,
                          QObject* parent = nullptr);
  ~RequestChannel() override;

  void SetHost(QString host) { host_ = std::move(host); }
  const QString& Host() const { return host_; }
  quint16 Port() const { return port_; }

  // Connects, writes `lines` (each with CR LF), lets `reader` take the reply lines, and
  // disconnects; then calls `done` from the event loop, once. Never blocks: every request
  // runs on a socket of its own, driven by the socket's signals. With kMaxOpenRequests
  // already open the request fails at once (still reported through `done`, later).
  RequestId RunRequest(QList<QByteArray> lines, ReplyReader reader,
                       std::function<void(const RequestOutcome&)> done,
                       RequestLimits limits = RequestLimits());
  // The same, to `host` instead of the channel's host (empty: the channel's).
  RequestId RunRequestTo(const QString& host, QList<QByteArray> lines, ReplyReader reader,
                         std::function<void(const RequestOutcome&)> done,
                         RequestLimits limits = RequestLimits());

  // Closes the request's connection at once; its `done` is never called, so whatever
  // arrives for it later is ignored. Unknown or ended requests are left alone.
  void Abandon(RequestId id);

  // Whether every line of the request has gone out (known for requests with
  // RequestLimits::afterWrittenMs only); false for unknown or ended requests.
  bool Written(RequestId id) const;

  // Requests whose connection is open (or opening).
  int OpenRequests() const { return static_cast<int>(open_.size() + openSockets_.size()); }
  // Takes the replies of harvested requests that are there now (when `read`), and waits
  // for the rest as for any other request.
  void Harvest(bool read = true);

  // Requests begun so far, refused ones included.
  quint64 RequestsBegun() const { return begun_; }

  // The address the channel's host names without a lookup (an address, or "localhost");
  // none for a host given by name.
  std::optional<std::pair<sockaddr_storage, socklen_t>> Address() const;
  // For tests: called with each connection's socket descriptor as soon as it has connected.
  void SetConnectedHook(std::function<void(qintptr)> hook) { connectedHook_ = std::move(hook); }

 private:
  friend class Request;
  friend class SocketRequest;
  void Ended(RequestId id) {
    open_.remove(id);
    openSockets_.remove(id);
  }
  SocketRequest* IdleSocketRequest();

  QString host_;
  quint16 port_;
  RequestId lastId_ = 0;
  quint64 begun_ = 0;
  // Hosts given by name go through QTcpSocket (its lookup); hosts given as an address go
  // straight to the system's sockets, on requests used again and again.
  QHash<RequestId, Request*> open_;
  QHash<RequestId, SocketRequest*> openSockets_;
  std::unique_ptr<SocketSet> sockets_;  // made with the first request to an address
  std::vector<std::unique_ptr<SocketRequest>> requests_;
  std::vector<SocketRequest*> idle_;
  std::vector<std::pair<SocketRequest*, std::uint64_t>> harvest_;  // with the key of their use
  std::function<void(qintptr)> connectedHook_;
};

// Readers for the requests of the protocol.
ReplyReader NoReply();
ReplyReader OneLine();
// The join reply: a status line (an empty one is an error); after a status beginning with
// "Y", the count line (not a number is an error) and that many names.
ReplyReader JoinReply();
// A join that claims its name: the join reply, and after a join the token's line.
ReplyReader ClaimedJoinReply();

// What a join's status line means for the user.
enum class LoginResult { Member, Moderator, Refused };
// "Y" is a member, "YP" a moderator, anything else ("N", "NP") refused.
LoginResult LoginResultOf(const QByteArray& status);

}  // namespace zorim
