// SocketRequest.h: one request on a plain non-blocking socket of the system, for a host given
// as an address: socket, connect, write, read, close, and nothing else per request. Its
// socket is watched in the channel's one epoll set (SocketSet), and the channel keeps
// finished requests and uses them again, so that a poll every 10 ms allocates nothing and
// posts no event.
#pragma once

#include <sys/socket.h>

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "RequestChannel.h"
#include "SocketSet.h"

namespace zorim {

class SocketRequest : public QObject {
 public:
  using Recycle = std::function<void(SocketRequest*)>;
  // `slot`: this request's place among the channel's, below 2^16.
  SocketRequest(RequestChannel& channel, SocketSet& sockets, std::uint64_t slot, Recycle recycle);
  ~SocketRequest() override;

  // Begins the request to `address`, an IPv4 or IPv6 socket address of `length` bytes.
  void Start(RequestId id, const sockaddr_storage& address, socklen_t length,
             QList<QByteArray> lines, ReplyReader reader,
             std::function<void(const RequestOutcome&)> done, RequestLimits limits);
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

  RequestChannel& channel_;
  Recycle recycle_;
  SocketSet& sockets_;
  std::uint64_t slot_;
  std::uint64_t uses_ = 0;  // raised by each Start: reports for an earlier use are dropped
  bool watched_ = false;
  QTimer deadline_;
  int fd_ = -1;
  RequestId id_ = 0;
  RequestLimits limits_;
  ReplyReader reader_;
  std::function<void(const RequestOutcome&)> done_;
  std::string out_;  // what is still to be written
  std::size_t sent_ = 0;
  std::string buffer_;
  RequestOutcome outcome_;
  bool finished_ = true;
  bool starting_ = false;
};

}  // namespace zorim
