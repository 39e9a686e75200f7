// HeldDesktops.h: desktops holding "after N wait" on a room, a connection per poll, on a
// Fleet's thread; plainly, or each on its session's behalf.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Fleet.h"

namespace bench {

class Desktops : public Fleet {
 public:
  // `count` desktops on `room` at 127.0.0.1:`port`; `posts` to come after number `first`
  // of the history `epoch`.
  Desktops(int port, const std::string& room, std::size_t count, std::size_t posts,
           std::uint64_t first, std::uint64_t epoch);

  std::size_t Size() const override { return desktops_.size(); }
  Receiver& ReceiverOf(std::size_t index) override { return desktops_[index]; }
  bool Expected(std::size_t) const override { return true; }

  // On this thread: opens the holds, a batch every 10 ms.
  void OpenAll();
  // On this thread: every hold closed from this side.
  void CloseAll();
  // Before the holds open: desktop `index` asks as the session of `token` ("\x1Aas TOKEN"
  // before each poll) from now on.
  void SetToken(std::size_t index, std::string token) { desktops_[index].token = std::move(token); }

  // Replies that were a session's answer instead of the poll's ("\x1Azs WORD"). After
  // "back" the desktop asks again at once; after any other it asks no more.
  struct SessionAnswers {
    std::atomic<long> back{0}, unknown{0}, removed{0}, taken{0}, other{0};
  };
  SessionAnswers sessionAnswers;

 private:
  // One connection: what a completion of an earlier one touches is its own.
  struct Link {
    explicit Link(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::string line;
    std::string in;
  };
  struct Desktop : Receiver {
    std::shared_ptr<Link> link;
    std::string token;  // empty: plain held polls
    bool ended = false;  // its session cannot go on
  };

  void Close(Desktop& d);
  void Pump(Clock::time_point now) override;
  Clock::time_point NextTimer() const override;
  void AskAgain(std::size_t index) override { StartHeld(index); }
  void Retry(std::size_t index) override { StartHeld(index); }
  void Fail(std::size_t index);
  void StartHeld(std::size_t index);
  // The whole reply, read at `now`: the header, then its entries.
  void Finished(std::size_t index, Clock::time_point now);
  // The reply was the session's answer `line`.
  void Answered(std::size_t index, std::string_view line);

  const boost::asio::ip::tcp::endpoint target_;
  const std::string files_;
  std::uint64_t epoch_ = 0;
  std::vector<Desktop> desktops_;
  bool opening_ = false;
  std::size_t opened_ = 0;
  Clock::time_point nextBatch_;
};

}  // namespace bench
