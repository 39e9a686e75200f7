// ReplyTo.h: where a request's reply goes: the peer's socket, or a caller in this process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// Takes the rest of a reply that did not fit into a socket, and sends it when the peer
// reads. Safe to call from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void SendLater(int fd, std::string rest) = 0;
};

// A caller in this process (the web side) gets the whole reply at once, from whichever host
// thread made it: the bytes a peer would have read up to the close (none for a request that
// gets no reply, or that failed), or nothing when the host stopped before it replied.
using ReplyCall = std::function<void(std::optional<std::string> reply)>;

// One request's reply target. Each reply ends its exchange: a connection is shut down and
// closed once its reply has gone (or been handed to the sink), a call is made once.
class ReplyTo {
 public:
  ReplyTo() = default;
  // A connection that the target now owns; what does not fit at once goes to `sink`.
  ReplyTo(int fd, ReplySink* sink) : fd_(fd), sink_(sink) {}
  explicit ReplyTo(ReplyCall call) : call_(std::move(call)) {}
  ReplyTo(ReplyTo&& other) noexcept;
  ReplyTo& operator=(ReplyTo&& other) noexcept;
  ReplyTo(const ReplyTo&) = delete;
  ReplyTo& operator=(const ReplyTo&) = delete;
  // A target never answered is abandoned.
  ~ReplyTo();

  void Send(std::string_view reply);
  // No reply: the connection is closed, the caller told that none came.
  void Abandon();

 private:
  int fd_ = -1;
  ReplySink* sink_ = nullptr;
  ReplyCall call_;
};

}  // namespace zorim
