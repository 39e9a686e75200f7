// LeaveRequest.h: the operator's leave, sent to a running server like a client sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// Sends the leave of `userName` from the room `roomName` (both as the files hold them)
// to the server at `host`:`port`, followed by the hangup line, and waits at most
// `timeoutMs` for the server to close the connection, which it does once the leave is
// handled. With the operator's key (OperatorKey.h) the leave is the operator's, which
// frees a name a session has claimed as well. Throws std::runtime_error saying what failed,
// naming the address when no server answers.
void SendLeave(const std::string& host, std::uint16_t port, std::string_view roomName,
               std::string_view userName, const std::optional<std::string>& operatorKey,
               int timeoutMs = 10000);

}  // namespace zorim
