// RequestChannel.h: carries out one request on a connection of its own.
#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Defaults.h"
#include "HistoryReply.h"
#include "SocketRequest.h"

namespace zorim {

// Looks a host name up; calls `done` once, from the event loop, with the name's addresses
// (none: the name is not known).
using Resolver =
    std::function<void(const QString& name, std::function<void(QList<QHostAddress>)> done)>;

class RequestChannel : public QObject, private SocketRequest::Owner {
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
  // runs on a socket of its own, driven by the event loop. A host given by name is looked
  // up once and its address kept (the deadline counts the lookup too). With
  // kMaxOpenRequests already open the request fails at once (still reported through
  // `done`, later).
  RequestId RunRequest(QList<QByteArray> lines, ReplyReader reader, RequestDone done,
                       RequestLimits limits = RequestLimits());
  // The same, to `host` instead of the channel's host (empty: the channel's).
  RequestId RunRequestTo(const QString& host, QList<QByteArray> lines, ReplyReader reader,
                         RequestDone done, RequestLimits limits = RequestLimits());

  // The addresses of host names are looked up again at their next request (a new login).
  // A connect that fails does the same for its host's name.
  void ForgetAddresses() { addresses_.clear(); }
  // For tests: how names are looked up (by default the system's resolver, through Qt).
  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // Closes the request's connection at once; its `done` is never called, so whatever
  // arrives for it later is ignored. Unknown or ended requests are left alone.
  void Abandon(RequestId id);

  // Whether every line of the request has gone out; false for unknown or ended requests.
  bool Written(RequestId id) const;

  // Requests whose connection is open (or opening).
  int OpenRequests() const { return static_cast<int>(open_.size()); }
  // Takes the replies of harvested requests that are there now (when `read`), and waits
  // for the rest as for any other request.
  void Harvest(bool read = true);

  // Requests begun so far, refused ones included.
  quint64 RequestsBegun() const { return begun_; }

  // For tests: called with each connection's socket descriptor as soon as it has connected.
  void SetConnectedHook(std::function<void(qintptr)> hook) { connectedHook_ = std::move(hook); }

 private:
  void Connected(int fd) override;
  void HarvestLater(SocketRequest* request, std::uint64_t key) override;
  void Ended(RequestId id) override { open_.remove(id); }
  void Recycle(SocketRequest* request) override { idle_.push_back(request); }
  SocketRequest* IdleSocketRequest();
  void Resolve(const QString& host);
  void Resolved(const QString& host, const QList<QHostAddress>& addresses);

  QString host_;
  quint16 port_;
  RequestId lastId_ = 0;
  quint64 begun_ = 0;
  QHash<RequestId, SocketRequest*> open_;
  std::unique_ptr<SocketSet> sockets_;  // made with the first request
  std::vector<std::unique_ptr<SocketRequest>> requests_;
  std::vector<SocketRequest*> idle_;
  std::vector<std::pair<SocketRequest*, std::uint64_t>> harvest_;  // with the key of their use
  QHash<QString, Endpoint> addresses_;                             // of the names looked up
  QHash<QString, QList<RequestId>> waiting_;  // requests waiting for a name's lookup
  Resolver resolver_;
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
// An extended poll's reply, read into `into` as its lines arrive: a history header and its
// entries, or one plain line. Throws std::runtime_error for a line the reply cannot hold.
ReplyReader HistoryReplyInto(std::shared_ptr<HistoryReplyReader> into);

// What a join's status line means for the user.
enum class LoginResult { Member, Moderator, Refused };
// "Y" is a member, "YP" a moderator, anything else ("N", "NP") refused.
LoginResult LoginResultOf(const QByteArray& status);

}  // namespace zorim
