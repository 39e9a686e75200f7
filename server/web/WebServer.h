// WebServer.h: the web client on its own port: the page, and the JSON interface over it,
// over HTTP or HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "HostNames.h"
#include "StoreGate.h"
#include "WebTls.h"

namespace zorim {

inline constexpr std::uint16_t kWebPort = 6992;

// How many HTTP connections the port keeps at once, in all and from one address; one more
// is answered 503 and closed at once. A connection costs one descriptor, held poll or not:
// its requests reach the host in this process.
struct WebConnectionLimits {
  std::size_t total = 0;
  std::size_t perAddress = 0;
};
// A quarter of the process's open-files limit in all, so that port 6991 keeps the rest
// whatever comes to the web port; a quarter of that from one address.
WebConnectionLimits DefaultWebConnectionLimits();

// One thread runs every HTTP connection of the port (held polls cost it a descriptor and
// a few bytes each, like the host's), and the page's requests go to the host through a
// StoreGate.
class WebServer {
 public:
  // Binds and listens at once; throws std::system_error when the address cannot be had.
  WebServer(const std::string& address, std::uint16_t port, std::string chatDir,
            StoreGate::Host host);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Start();
  // Ends the thread and closes every connection; the host may still be serving.
  void Stop();
  std::uint16_t Port() const;
  // By default DefaultWebConnectionLimits(), taken when the server is made; before Start.
  void SetConnectionLimits(WebConnectionLimits limits);
  // The names the port serves under; by default the machine's (HostNames::OfThisMachine).
  // Before Start.
  void SetHostNames(HostNames hosts);
  // Serves HTTPS under `tls` (LoadWebTls) instead of plain HTTP; before Start.
  void SetTls(std::shared_ptr<boost::asio::ssl::context> tls);
  bool Tls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zorim
