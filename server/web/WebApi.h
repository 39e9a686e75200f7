// WebApi.h: what the page's requests do: each is carried out as the requests a desktop
// client makes, through the StoreGate.
#pragma once

#include <utility>  // before awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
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
// the web server's: each request is a coroutine there, which asks the host through the
// gate, one line after another, and every answer goes to `respond` when it returns.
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
  template <typename T>
  using Task = boost::asio::awaitable<T>;

  // Taken by value: a coroutine outlives its caller's arguments.
  Task<WebReply> Run(WebRequest request);
  WebReply Rooms() const;
  Task<WebReply> Join(const WebRequest& request);
  Task<WebReply> Poll(const WebRequest& request);
  Task<WebReply> Post(const WebRequest& request);
  Task<WebReply> Leave(const WebRequest& request);
  Task<WebReply> Kick(const WebRequest& request);
  // The poll's answer with the room's list now, or the end of a session no longer on it.
  Task<WebReply> WithMembers(std::string token, Room room, std::uint32_t peer,
                             nlohmann::json answer);

  StoreGate& gate_;
  std::string chatDir_;
  WebSessions sessions_;
  Clock::duration idleLimit_ = std::chrono::seconds(60);
};

}  // namespace zorim
