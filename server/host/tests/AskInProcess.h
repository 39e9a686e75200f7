// AskInProcess.h: a request line handed to the host inside the process, and its reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ServerHost.h"

namespace zorim {

using InProcessReply = std::shared_future<std::optional<std::string>>;

// Hands `line` to the host; the reply is kept however late it comes.
inline InProcessReply AskInProcess(ServerHost& host, std::string line,
                                   std::uint32_t peer = 0x0100007f) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  InProcessReply reply = promise->get_future().share();
  host.Ask(std::move(line), peer, [promise](std::optional<std::string> bytes) {
    promise->set_value(std::move(bytes));
  });
  return reply;
}

// The reply within 10 s, or a text that no reply can be.
inline std::string ReplyOf(const InProcessReply& reply) {
  if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return "<no reply in time>";
  }
  return reply.get().value_or("<none: the host ended>");
}

}  // namespace zorim
