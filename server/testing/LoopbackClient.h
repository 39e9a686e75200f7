// LoopbackClient.h: a blocking test peer on 127.0.0.1, with time limits on every wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorim {

// A blocking socket connected to 127.0.0.1:`port`, with 10 s limits on sending and
// receiving; throws when the connect fails.
int ConnectLoopback(std::uint16_t port);

// A connected socket, closed when destroyed.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::uint16_t port);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  void Send(std::string_view bytes);
  // Everything until the server closes (or the 10 s limit passes).
  std::string ReadAll();
  // Whether the server has sent something or closed within `ms` milliseconds.
  bool Readable(int ms);
  void Close();

 private:
  int fd_ = -1;
};

// Connects, sends `bytes`, and gives everything the server sent before closing.
std::string Exchange(std::uint16_t port, std::string_view bytes);

}  // namespace zorim
