// WebServer.h: the web client on its own port: the page, and the JSON interface over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "StoreGate.h"

namespace zorim {

inline constexpr std::uint16_t kWebPort = 6992;

// One thread runs every HTTP connection of the port (held polls cost it a descriptor and
// a few bytes each, like the host's), and the page's requests go to the host through a
// StoreGate.
class WebServer {
 public:
  // Binds and listens at once; throws std::system_error when the address cannot be had.
  WebServer(const std::string& address, std::uint16_t port, std::string chatDir,
            StoreGate::Serve serve);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Start();
  // Ends the thread and closes every connection; the host may still be serving.
  void Stop();
  std::uint16_t Port() const;
  // How long a browser may go without a held poll before it leaves its room; before Start.
  void SetIdleLimit(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zorim
