// WebSessions.h: web sessions holding POST /api/poll on a room, a keep-alive connection each,
// on a Fleet's thread (Boost.Beast, as the server's web side).
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Fleet.h"

namespace bench {

// Each session joins (POST /api/join as w0, w1, ...), then holds a poll after another on one
// keep-alive connection of its own; a failed poll is asked again 100 ms later on a new one.
class WebSessions : public Fleet {
 public:
  // `count` sessions on `room` at 127.0.0.1:`webPort`, `joinRate` joins a second at most;
  // `posts` to come after number `first`.
  WebSessions(int webPort, const std::string& room, std::size_t count, std::size_t posts,
              std::uint64_t first, int joinRate);

  std::size_t Size() const override { return sessions_.size(); }
  Receiver& ReceiverOf(std::size_t index) override { return sessions_[index]; }
  bool Expected(std::size_t index) const override { return sessions_[index].joined; }

  // On this thread: the joins begin.
  void JoinAll();
  // On this thread: every session that joined holds a poll, a batch every 10 ms.
  void HoldAll();
  // On this thread: every session leaves.
  void LeaveAll();
  // On this thread: every session's connection closed, its poll with it; none leaves.
  void CloseAll();

  std::atomic<std::size_t> joinsDone{0};  // answered or failed
  std::atomic<std::size_t> joined{0};
  std::atomic<std::size_t> leavesDone{0};
  std::atomic<std::size_t> left{0};
  // A poll answered 401 (the server ended the session) or 409 (its name was taken
  // meanwhile): the session asks no more.
  std::atomic<long> sessionsEnded{0};
  // Of the polls answered 200: the bytes of their bodies, and those that carried the room's
  // member list (the session's list was no longer the room's).
  std::atomic<long long> pollBodyBytes{0};
  std::atomic<long> membersReplies{0};
  // Read by the main thread once this one has stopped.
  std::vector<float> joinMs, leaveMs;
  std::map<int, long> joinFailures, leaveFailures, pollStatuses;  // by status; 0: no reply

 private:
  // One connection and the request on it: what a completion of an earlier connection
  // touches is its own.
  struct Link {
    explicit Link(boost::asio::io_context& io) : stream(io) {}
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::http::response<boost::beast::http::string_body> response;
    bool connected = false;
  };
  using Slot = std::shared_ptr<Link>;
  struct Session : Receiver {
    Slot link;
    std::string token;
    std::string epoch;
    bool joined = false;
    bool ended = false;  // left, or ended by the server
  };
  // The reply (in the link's response, or an error) and the time it was read.
  using Then = std::function<void(const Link&, boost::system::error_code, Clock::time_point)>;

  static void Close(Slot& slot);
  // A POST on the slot's connection, or on a new one when it has none. `sent`: the request
  // has gone out.
  void Exchange(Slot& slot, const char* target, std::string body, std::function<void()> sent,
                Then then);
  void Pump(Clock::time_point now) override;
  Clock::time_point NextTimer() const override;
  void Join(std::size_t index);
  void AskAgain(std::size_t index) override { Poll(index); }
  void Retry(std::size_t index) override { Poll(index); }
  void Poll(std::size_t index);
  void Fail(std::size_t index);
  void Polled(std::size_t index, const Link& link, boost::system::error_code error,
              Clock::time_point now);
  // The next session that joined leaves, over leaver `k`.
  void NextLeave(std::size_t k);

  const boost::asio::ip::tcp::endpoint target_;
  const std::string host_;
  const std::string room_;
  const Clock::duration joinGap_;
  std::vector<Session> sessions_;
  std::vector<Slot> leavers_;
  bool joining_ = false;
  std::size_t nextToJoin_ = 0;
  int joinsInFlight_ = 0;
  Clock::time_point nextJoin_;
  std::size_t nextToLeave_ = 0;
  bool opening_ = false;
  std::size_t opened_ = 0;
  Clock::time_point nextBatch_;
};

}  // namespace bench
