// OperatorKey.h: the key that lets the operator's own tool (zorimadm leave) take any name
// off a room, claimed or not. The server draws a new one each time it starts and keeps it in
// the sessions' folder, which only the server's user can read.
#pragma once

#include <optional>
#include <string>

namespace zorim {

// Draws a key and writes it to `folder`/operator; throws StoreError when it cannot.
std::string MakeOperatorKey(const std::string& folder);
// The key a running server wrote, or nothing when it cannot be read.
std::optional<std::string> ReadOperatorKey(const std::string& folder);

}  // namespace zorim
