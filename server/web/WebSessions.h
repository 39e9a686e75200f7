// WebSessions.h: the browsers logged in through the web port, by their secret token.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RequestLines.h"

namespace zorim {

struct WebSession {
  std::string token;
  std::string roomName;  // Windows-1251, as the files name it
  Room room;
  std::string userName;  // Windows-1251
  bool moderator = false;
  int pollsOpen = 0;
  std::optional<std::uint64_t> members;  // the GEN of the room's member list it has shown
  std::chrono::steady_clock::time_point lastSeen;
};

// A join through the web port makes a session; only its token can post, leave or kick
// under its name. A browser that has held no poll for the idle limit is gone (a closed
// laptop, a lost phone), and its name is freed.
class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;

  WebSession& Open(std::string roomName, std::string userName, bool moderator,
                   Clock::time_point now);
  WebSession* Find(std::string_view token);
  void Close(std::string_view token);
  // Ends every session of this name in this room (a kick, or a leave from elsewhere).
  void CloseName(std::string_view roomName, std::string_view userName);
  // Takes out the sessions with no poll open that were last seen `limit` or longer ago.
  std::vector<WebSession> TakeIdle(Clock::time_point now, Clock::duration limit);
  std::size_t Size() const { return sessions_.size(); }

 private:
  std::unordered_map<std::string, WebSession> sessions_;
};

// 32 hex digits from the system's random source.
std::string NewToken();

}  // namespace zorim
