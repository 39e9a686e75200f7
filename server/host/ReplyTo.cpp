// ReplyTo.cpp: a reply onto a socket, or into a call.
#include "ReplyTo.h"

#include <utility>

#include "Sockets.h"

namespace zorim {

// Delivers one request's reply through a call or onto a socket, then lets go of that target. Send
// and Abandon empty the call or descriptor before using it, so a later Send, Abandon or the
// destructor finds nothing left to finish.
ReplyTo::ReplyTo(ReplyTo&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sink_(std::exchange(other.sink_, nullptr)),
      call_(std::exchange(other.call_, nullptr)) {}

ReplyTo& ReplyTo::operator=(ReplyTo&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::exchange(other.fd_, -1);
    sink_ = std::exchange(other.sink_, nullptr);
    call_ = std::exchange(other.call_, nullptr);
  }
  return *this;
}

ReplyTo::~ReplyTo() { Abandon(); }

void ReplyTo::Send(std::string_view reply) {
  if (call_) {
    std::exchange(call_, nullptr)(std::string(reply));
    return;
  }
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  const ssize_t sent = reply.empty() ? 0 : SendSome(fd, reply);
  // If 4 of 10 bytes fit, the sink gets the descriptor and the last 6; a full socket counts as 0
  // sent and passes on all 10.
  if (sent >= 0 && static_cast<std::size_t>(sent) < reply.size() && sink_) {
    sink_->SendLater(fd, std::string(reply.substr(static_cast<std::size_t>(sent))));
  } else {
    Finish(fd);
  }
}

void ReplyTo::Abandon() {
  if (call_) std::exchange(call_, nullptr)(std::nullopt);
  if (fd_ >= 0) Finish(std::exchange(fd_, -1));
}

}  // namespace zorim
