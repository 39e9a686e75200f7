// WebSessions.h: what the web side keeps of the host's sessions its browsers hold: a cache,
// filled from the host (its "who" line) for a token it does not know, as after a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "RequestLines.h"

namespace zorim {

struct WebSession {
  std::string roomName;  // Windows-1251, as the files name it
  Room room;
  std::string userName;  // Windows-1251
  bool moderator = false;
  int pollsOpen = 0;
  std::optional<std::uint64_t> members;  // the GEN of the room's member list it has shown
};

// By token. The host's table is what counts (who owns a name, whether a session goes on):
// an entry here only spares asking it again, and is forgotten when the host ends the session.
class WebSessions {
 public:
  // Entries kept at most; past it the cache starts again empty and fills as browsers ask.
  static constexpr std::size_t kMost = 100000;

  WebSession* Find(std::string_view token);
  WebSession& Put(std::string token, WebSession session);
  void Forget(std::string_view token);
  std::size_t Size() const { return sessions_.size(); }

 private:
  std::unordered_map<std::string, WebSession> sessions_;
};

}  // namespace zorim
