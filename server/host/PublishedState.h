// PublishedState.h: the writer's LastJoined and LastLeft, as the I/O threads read them.
#pragma once

#include <mutex>
#include <string>

#include "ServerState.h"

namespace zorim {

class PublishedState {
 public:
  // Called by the writer after each request, before its connection closes.
  void Publish(const ServerState& state) {
    std::lock_guard lock(mutex_);
    if (state_.LastJoined != state.LastJoined) state_.LastJoined = state.LastJoined;
    if (state_.LastLeft != state.LastLeft) state_.LastLeft = state.LastLeft;
  }
  std::string LastJoined() const {
    std::lock_guard lock(mutex_);
    return state_.LastJoined;
  }
  std::string LastLeft() const {
    std::lock_guard lock(mutex_);
    return state_.LastLeft;
  }

 private:
  mutable std::mutex mutex_;  // held for a copy, never across a file operation
  ServerState state_;
};

}  // namespace zorim
