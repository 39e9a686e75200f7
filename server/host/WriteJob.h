// WriteJob.h: a request that changes files, on its way to the writer.
#pragma once

#include <cstdint>
#include <string>

namespace zorim {

// Takes the rest of a reply that did not fit into a socket, and sends it when the peer
// reads. Safe to call from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void SendLater(int fd, std::string rest) = 0;
};

struct WriteJob {
  int fd = -1;             // the connection, owned by whoever holds the job
  std::string line;        // the request line, without its line end
  bool moderator = false;  // a join's password was verified as the moderator's
  std::uint32_t peer = 0;  // the peer's IPv4 address, network order
  ReplySink* sink = nullptr;
};

}  // namespace zorim
