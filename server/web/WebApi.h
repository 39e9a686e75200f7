// WebApi.h: what the page's requests do: each is carried out as the request a desktop
// client makes, through the StoreGate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "StoreGate.h"
#include "WebSessions.h"

namespace zorim {

struct WebRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string body;
  std::uint32_t peer = 0;  // the browser's IPv4 address, network order
};

struct WebReply {
  int status = 200;
  std::string body;  // JSON
};

// The JSON interface under /api/ (described in server/web/README.md). Runs on one thread,
// the web server's; every answer goes to `respond`, at once or when the host has replied.
class WebApi {
 public:
  using Respond = std::function<void(WebReply)>;
  using Clock = std::chrono::steady_clock;

  WebApi(StoreGate& gate, std::string chatDir) : gate_(gate), chatDir_(std::move(chatDir)) {}

  void Handle(const WebRequest& request, Respond respond);
  // Leaves the room for every browser that has held no poll for the idle limit.
  void EndIdleSessions(Clock::time_point now);
  void SetIdleLimit(Clock::duration limit) { idleLimit_ = limit; }
  Clock::duration IdleLimit() const { return idleLimit_; }

 private:
  void Rooms(const Respond& respond);
  void Join(const WebRequest& request, Respond respond);
  void Poll(const WebRequest& request, Respond respond);
  void Post(const WebRequest& request, Respond respond);
  void Leave(const WebRequest& request, Respond respond);
  void Kick(const WebRequest& request, Respond respond);
  void TakeMembers(const std::string& token, const Room& room, std::uint32_t peer,
                   const std::optional<std::string>& list, nlohmann::json answer, Respond respond,
                   bool again);
  void SendLeave(const Room& room, const std::string& userName, std::uint32_t peer,
                 std::function<void(bool)> done);

  StoreGate& gate_;
  std::string chatDir_;
  WebSessions sessions_;
  Clock::duration idleLimit_ = std::chrono::seconds(60);
};

}  // namespace zorim
