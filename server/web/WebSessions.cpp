// WebSessions.cpp: the table of web sessions.
#include "WebSessions.h"

#include <sodium.h>

#include <array>

namespace zorim {

std::string NewToken() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 32);
}

WebSession& WebSessions::Open(std::string roomName, std::string userName, bool moderator,
                              Clock::time_point now) {
  std::string token = NewToken();
  WebSession session;
  session.token = token;
  session.room = RoomFiles(roomName);
  session.roomName = std::move(roomName);
  session.userName = std::move(userName);
  session.moderator = moderator;
  session.lastSeen = now;
  return sessions_.insert_or_assign(std::move(token), std::move(session)).first->second;
}

WebSession* WebSessions::Find(std::string_view token) {
  const auto found = sessions_.find(std::string(token));
  return found == sessions_.end() ? nullptr : &found->second;
}

void WebSessions::Close(std::string_view token) { sessions_.erase(std::string(token)); }

void WebSessions::CloseName(std::string_view roomName, std::string_view userName) {
  std::erase_if(sessions_, [&](const auto& entry) {
    return entry.second.roomName == roomName && entry.second.userName == userName;
  });
}

std::vector<WebSession> WebSessions::TakeIdle(Clock::time_point now, Clock::duration limit) {
  std::vector<WebSession> idle;
  std::erase_if(sessions_, [&](auto& entry) {
    if (entry.second.pollsOpen > 0 || now - entry.second.lastSeen < limit) return false;
    idle.push_back(std::move(entry.second));
    return true;
  });
  return idle;
}

}  // namespace zorim
