// WebSessions.cpp: the web side's cache of sessions.
#include "WebSessions.h"

namespace zorim {

WebSession* WebSessions::Find(std::string_view token) {
  const auto found = sessions_.find(std::string(token));
  return found == sessions_.end() ? nullptr : &found->second;
}

WebSession& WebSessions::Put(std::string token, WebSession session) {
  // At kMost entries a new token empties the whole table, so pointers Find gave earlier dangle; a
  // token already held is overwritten in place.
  if (sessions_.size() >= kMost && !sessions_.contains(token)) sessions_.clear();
  return sessions_.insert_or_assign(std::move(token), std::move(session)).first->second;
}

// A token the table does not hold is simply ignored.
void WebSessions::Forget(std::string_view token) { sessions_.erase(std::string(token)); }

}  // namespace zorim
