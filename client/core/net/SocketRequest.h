// SocketRequest.h: one request on a plain non-blocking socket of the system: socket,
// connect, write, read, close, and nothing else per request. Its socket is watched in the
// channel's one epoll set (SocketSet), and the channel keeps finished requests and uses them
// again, so that a poll every 10 ms allocates nothing and posts no event.
#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "SocketSet.h"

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
  // The reply is looked for at the next Harvest (the next tick) rather than waited for: a
  // reply that is there by then costs the process no wake-up of its own.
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

// Names a request in progress; 0 names none.
using RequestId = quint64;
using RequestDone = std::function<void(const RequestOutcome&)>;

// An IPv4 or IPv6 socket address of `length` bytes.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

class SocketRequest : public QObject {
 public:
  // What a request tells the channel it belongs to.
  class Owner {
   public:
    virtual ~Owner() = default;
    // The connection is there (`fd` its socket).
    virtual void Connected(int fd) = 0;
    // The lines are out and the reply is to be looked for at the next harvest.
    virtual void HarvestLater(SocketRequest* request, std::uint64_t key) = 0;
    // The request `id` has ended; its `done` runs next.
    virtual void Ended(RequestId id) = 0;
    // After `done`: the request may be used again.
    virtual void Recycle(SocketRequest* request) = 0;
  };

  // `slot`: this request's place among the channel's, below 2^16.
  SocketRequest(Owner& owner, SocketSet& sockets, std::uint64_t slot);
  ~SocketRequest() override;

  // Begins the request: the deadline runs from now. With an address it connects at once;
  // without, it waits for Connect or Fail (the host's name being looked up).
  void Start(RequestId id, const Endpoint* address, QList<QByteArray> lines, ReplyReader reader,
             RequestDone done, RequestLimits limits);
  void Connect(const Endpoint& address);
  void Fail(QString why) { Finish(false, std::move(why)); }
  bool Written() const { return outcome_.written; }
  // Ends the request without telling anyone.
  void Abandon();
  // The socket set reports `key`: the socket of this request's use with that key can go on.
  void Ready(std::uint64_t key);
  // The channel's harvest: the reply is read when it is there (`read`), else waited for.
  void Harvest(std::uint64_t key, bool read);

 private:
  void Writable();
  void Connected();
  void Readable();
  void WatchForWrite();
  void ConnectEnded();
  void WatchForReply();
  bool CheckComplete();
  void Closed();
  void Finish(bool ok, QString error);
  void Report();
  void CloseSocket();
  std::uint64_t Key() const { return uses_ << 16 | slot_; }

  Owner& owner_;
  SocketSet& sockets_;
  std::uint64_t slot_;
  std::uint64_t uses_ = 0;  // raised by each Start: reports for an earlier use are dropped
  bool watched_ = false;
  QTimer deadline_;
  int fd_ = -1;
  RequestId id_ = 0;
  RequestLimits limits_;
  ReplyReader reader_;
  RequestDone done_;
  std::string out_;  // what is still to be written
  std::size_t sent_ = 0;
  std::string buffer_;
  RequestOutcome outcome_;
  bool finished_ = true;
  bool starting_ = false;
};

}  // namespace zorim
