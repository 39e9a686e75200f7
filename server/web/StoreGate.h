// StoreGate.h: the web side's way into the host: each request is a line, as a desktop
// client sends it, handed to the host in this process.
#pragma once

#include <utility>  // before awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zorim {

// The host runs the line through the same loops, writer, password checks and held polls
// as port 6991's, and replies from one of its threads; the gate brings the reply back to
// the io_context's thread. The host holds no more than a ticket for each request: should
// the web side end first, a late reply finds its ticket void and is dropped.
class StoreGate {
 public:
  // The whole reply (empty for requests that get none), or nothing when the request could
  // not be made or the host ended before replying.
  using Done = std::function<void(std::optional<std::string> reply)>;
  // The host's way in: handles `line` as if `peer` had sent it, and calls `reply` once,
  // from any thread.
  using Reply = std::function<void(std::optional<std::string> reply)>;
  using Host = std::function<void(std::string line, std::uint32_t peer, Reply reply)>;

  StoreGate(boost::asio::io_context& io, Host host);
  ~StoreGate();
  StoreGate(const StoreGate&) = delete;
  StoreGate& operator=(const StoreGate&) = delete;

  // `line` without its line end. `done` (if any) runs on the io_context's thread, never
  // within Ask.
  void Ask(std::string line, std::uint32_t peer, Done done);
  // The same, for a coroutine on the io_context: the reply as `done` would have it.
  boost::asio::awaitable<std::optional<std::string>> Ask(std::string line, std::uint32_t peer);
  boost::asio::io_context::executor_type Executor() { return io_.get_executor(); }

 private:
  struct Link;
  void Arrived(std::uint64_t ticket, std::optional<std::string> reply);

  boost::asio::io_context& io_;
  Host host_;
  std::shared_ptr<Link> link_;
  std::unordered_map<std::uint64_t, Done> waiting_;  // by ticket; the io_context's thread's
  std::uint64_t nextTicket_ = 0;
};

}  // namespace zorim
