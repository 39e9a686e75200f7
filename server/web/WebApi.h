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

  WebApi(StoreGate& gate, std::string chatDir) : gate_(gate), chatDir_(std::move(chatDir)) {}

  void Handle(const WebRequest& request, Respond respond);
  // The browser closed the connection of a request still unanswered: for a held poll its
  // owner counts as gone from now, not from when the host's hold runs out.
  void Closed(const WebRequest& request);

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
  Task<WebReply> Earlier(const WebRequest& request);
  // The poll's answer with the room's list now, or the end of a session no longer on it.
  Task<WebReply> WithMembers(std::string token, Room room, std::uint32_t peer,
                             nlohmann::json answer);

  // A line asked on behalf of the session `token`. Its reply; or, when the session cannot go
  // on, the error reply that says why (and the session is forgotten). An owner back after
  // its name was freed is joined again by the host, and the line is asked once more.
  struct AsReply {
    std::optional<std::string> reply;
    std::optional<WebReply> ended;
  };
  Task<AsReply> AskAs(std::string token, std::string line, std::uint32_t peer,
                      std::optional<std::uint64_t> id = std::nullopt);
  // The session of a token as the host knows it (asked when not cached), or the error reply.
  struct Known {
    std::optional<WebSession> session;
    WebReply failure;
  };
  Task<Known> Know(std::string token, std::uint32_t peer);

  StoreGate& gate_;
  std::string chatDir_;
  WebSessions sessions_;
};

}  // namespace zorim
