// RequestHandler.h: handles the one request line of a connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Connection.h"
#include "RoomStore.h"
#include "ServerState.h"

namespace zorim {

// Reads the request line from `conn`, changes the room files through `store` and
// `state`, and writes the reply lines. `moderator` says whether a join's password field
// was verified against the moderator password (the caller does that slow check before
// taking the lock); other requests ignore it.
// Throws (StoreError, MalformedRequest) when the request fails: lines written before
// stay written and file changes made before stay made.
void IdTCPServer1Exception(Connection& conn, RoomStore& store, ServerState& state, bool moderator);

}  // namespace zorim
