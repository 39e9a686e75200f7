// Fleet.h: clients that hold polls on a room while posts come, each checking that it gets
// every post's number once and in order: what one client has seen, the counters of a kind of
// client, and the thread with its own Asio loop that a kind of client runs on.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Proc.h"

namespace bench {

using namespace std::chrono_literals;

// A failed request is asked again this much later, as the desktop client does.
constexpr auto kRetryAfter = 100ms;
// Clients that ask again at a time, between looks for replies.
constexpr int kReopenChunk = 16;
constexpr auto kReopenAtLeast = 5ms;

// The text of the poster's post number `index` (from 0).
inline std::string PostText(std::size_t index) {
  return "poster:>> msg " + std::to_string(index + 1);
}

// What one client has seen of the posts.
struct Receiver {
  std::uint64_t after = 0;            // the newest number it has seen
  std::uint64_t lastSeq = 0;          // of the posts, the highest it has seen
  std::vector<std::uint8_t> got;      // times each post reached it
  std::vector<Clock::time_point> at;  // when each first did
  bool everHeld = false;              // its first poll has gone out
  bool caughtUp = false;              // it has asked for what follows the last post
};

// Counters of one kind of client: written by its thread, read by the main thread.
struct Counts {
  std::atomic<long> replies{0};
  std::atomic<long> emptyReplies{0};
  std::atomic<long> errors{0};
  std::atomic<long> malformed{0};
  std::atomic<long> httpErrors{0};  // web: a poll answered with a status other than 200
  std::atomic<long> outOfOrder{0};
  std::atomic<long> unknownSeq{0};
  std::atomic<long> wrongText{0};
  std::atomic<long> epochChanges{0};
  std::atomic<std::size_t> held{0};      // clients whose first poll has gone out
  std::atomic<std::size_t> caughtUp{0};  // clients that asked for what follows the last post

  struct Snapshot {
    long replies, emptyReplies, errors, malformed, httpErrors;
  };
  Snapshot Take() const {
    return {replies.load(), emptyReplies.load(), errors.load(), malformed.load(),
            httpErrors.load()};
  }
};

// What each kind of client has in common: a thread with its own Asio loop, the posts' numbers
// and the clients' checks of them.
class Fleet {
 public:
  Fleet(std::uint64_t first, std::size_t posts) : first_(first), posts_(posts) {}
  virtual ~Fleet() = default;

  // The thread's body: until Stop(), replies are read (and timed) before clients ask again,
  // a few at a time: the clients this thread stands for each have a machine of their own.
  void Run() {
    tid_ = ::gettid();
    auto work = boost::asio::make_work_guard(io_);
    Clock::time_point lastReopen;
    while (!stop_.load(std::memory_order_relaxed)) {
      auto now = Clock::now();
      RunTimers(now);
      const std::size_t ran = io_.poll();
      now = Clock::now();
      if (!finished_.empty() && (ran == 0 || now - lastReopen > kReopenAtLeast)) {
        for (int i = 0; i < kReopenChunk && !finished_.empty(); ++i) {
          const std::size_t index = finished_.front();
          finished_.pop_front();
          AskAgain(index);
        }
        lastReopen = Clock::now();
        continue;
      }
      if (ran == 0 && finished_.empty()) {
        Clock::time_point next = std::min(now + 10ms, NextTimer());
        if (!retries_.empty()) next = std::min(next, retries_.front().first);
        io_.run_one_for(std::max<Clock::duration>(next - now, 0ms));
      }
    }
  }

  // From another thread: runs `task` on this one and waits for it.
  void Do(std::function<void()> task) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }
  // From another thread: runs `task` on this one.
  void Start(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
  void Stop() {
    stop_ = true;
    io_.stop();
  }

  // On this thread, before the first post: the room's newest number then.
  void SetFirst(std::uint64_t first) {
    first_ = first;
    for (std::size_t i = 0; i < Size(); ++i) {
      Receiver& r = ReceiverOf(i);
      r.after = std::max(r.after, first);
    }
  }

  long Tid() const { return tid_.load(); }
  std::uint64_t Target() const { return first_ + posts_; }
  virtual std::size_t Size() const = 0;
  virtual Receiver& ReceiverOf(std::size_t index) = 0;
  virtual bool Expected(std::size_t index) const = 0;  // a client that should get every post

  Counts counts;

 protected:
  virtual void AskAgain(std::size_t index) = 0;
  virtual void Retry(std::size_t index) = 0;
  virtual void Pump(Clock::time_point) {}
  virtual Clock::time_point NextTimer() const { return Clock::time_point::max(); }

  void RunTimers(Clock::time_point now) {
    while (!retries_.empty() && retries_.front().first <= now) {
      const std::size_t index = retries_.front().second;
      retries_.pop_front();
      if (holding_) Retry(index);
    }
    Pump(now);
  }

  void RetryLater(std::size_t index) {
    if (holding_) retries_.emplace_back(Clock::now() + kRetryAfter, index);
  }

  // A poll of this client has gone out asking for what follows `after`.
  void Asked(Receiver& r) {
    if (!r.everHeld) {
      r.everHeld = true;
      ++counts.held;
    }
    if (!r.caughtUp && r.after >= Target()) {
      r.caughtUp = true;
      ++counts.caughtUp;
    }
  }

  // One post number in a reply, at the time the reply was read.
  void Entry(Receiver& r, std::uint64_t seq, std::string_view text, Clock::time_point now) {
    if (seq <= first_) return;  // from before the posting
    if (seq > first_ + posts_) {
      ++counts.unknownSeq;
      return;
    }
    const std::size_t index = seq - first_ - 1;
    if (r.got[index]++ > 0) return;  // shown twice: counted at the end
    if (seq <= r.lastSeq) ++counts.outOfOrder;
    r.lastSeq = std::max(r.lastSeq, seq);
    r.at[index] = now;
    if (text != PostText(index)) ++counts.wrongText;
  }

  void InitReceiver(Receiver& r) const {
    r.after = first_;
    r.got.assign(posts_, 0);
    r.at.assign(posts_, Clock::time_point());
  }

 public:
  boost::asio::io_context io_{1};
  // On this thread: clients hold polls and ask again (false once the leaves begin).
  bool holding_ = true;

 protected:
  std::uint64_t first_;
  const std::size_t posts_;
  std::deque<std::size_t> finished_;  // replies read, to be asked again
  std::deque<std::pair<Clock::time_point, std::size_t>> retries_;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> tid_{0};
};


// Waits, a look every 10 ms, until `done` or `limit` has passed; whether it is done.
template <typename Done>
inline bool WaitFor(Clock::duration limit, Done done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Tally {
  std::size_t clients = 0, expected = 0;
  long delivered = 0, lost = 0, doubled = 0, over100 = 0, over1000 = 0;
  std::vector<float> all;
  std::vector<std::vector<float>> perPost;
};

inline Tally Count(Fleet& fleet, const std::vector<Clock::time_point>& postAt,
            const std::vector<bool>& posted) {
  Tally t;
  t.perPost.resize(postAt.size());
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    if (!fleet.Expected(i)) continue;
    ++t.clients;
    const Receiver& r = fleet.ReceiverOf(i);
    for (std::size_t p = 0; p < postAt.size(); ++p) {
      t.lost += r.got[p] == 0;
      t.doubled += r.got[p] > 1;
      if (r.got[p] == 0 || !posted[p]) continue;
      const float ms = static_cast<float>(Ms(r.at[p] - postAt[p]));
      t.perPost[p].push_back(ms);
      t.all.push_back(ms);
      t.over100 += ms > 100;
      t.over1000 += ms > 1000;
    }
  }
  t.expected = t.clients * postAt.size();
  t.delivered = static_cast<long>(t.all.size());
  return t;
}

}  // namespace bench
