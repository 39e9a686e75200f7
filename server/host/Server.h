// Server.h: everything the server's connections share.
#pragma once

#include <mutex>
#include <string>

#include "ModeratorPassword.h"
#include "RoomStore.h"
#include "ServerState.h"

namespace zorim {

struct Server {
  explicit Server(std::string chatDir = std::string(kChatDir),
                  ModeratorPassword password = ModeratorPassword())
      : store(std::move(chatDir)), moderatorPassword(std::move(password)) {}

  RoomStore store;
  ServerState state;
  const ModeratorPassword moderatorPassword;
  // Taken by the writer around each join, leave and post, the only requests that change the
  // room files and `state`; never held across a network wait.
  std::mutex RequestLock;
};

}  // namespace zorim
