// WebSessions.cpp: join, hold a poll after another on the session's own connection, check,
// leave.
#include "WebSessions.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using ErrorCode = boost::system::error_code;

// The server answers a held poll after 25 s at most; a reply later than this is lost.
constexpr auto kHttpLimit = 40s;
constexpr int kJoinsInFlight = 8;
constexpr int kLeavers = 4;
constexpr int kOpenBatch = 100;  // holds opened per 10 ms

}  // namespace

// A join rate below 1 is taken as 1 per second, which also avoids dividing by zero; a rate of 50
// gives a gap of 20 ms.
WebSessions::WebSessions(int webPort, const std::string& room, std::size_t count, std::size_t posts,
                         std::uint64_t first, int joinRate)
    : Fleet(first, posts),
      target_(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(webPort)),
      host_("127.0.0.1:" + std::to_string(webPort)),
      room_(room),
      joinGap_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
               std::max(1, joinRate)) {
  sessions_.resize(count);
  for (Session& s : sessions_) InitReceiver(s);
  // Exchange keeps references to these slots and to the sessions' links in its completions, so
  // neither vector may be resized after this.
  leavers_.resize(kLeavers);
}

void WebSessions::JoinAll() {
  joining_ = true;
  nextJoin_ = Clock::now();
}

// Ends the joining, even if some sessions have not had their turn. Joins already in flight still
// complete.
void WebSessions::HoldAll() {
  joining_ = false;
  opening_ = true;
  nextBatch_ = Clock::now();
}

// Clearing `holding_` first keeps a poll that finishes now from being queued again. Each leaver
// then starts a chain of leaves that continues itself from its completions.
void WebSessions::LeaveAll() {
  holding_ = false;
  finished_.clear();
  retries_.clear();
  for (std::size_t k = 0; k < leavers_.size(); ++k) NextLeave(k);
}

void WebSessions::CloseAll() {
  holding_ = false;
  opening_ = false;
  finished_.clear();
  retries_.clear();
  for (Session& s : sessions_) Close(s.link);
}

// An empty slot is how completions learn that their exchange was given up: they compare the slot
// with their own link and return without calling `then`.
void WebSessions::Close(Slot& slot) {
  if (!slot) return;
  ErrorCode ignored;
  slot->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  slot->stream.close();
  slot.reset();
}

// Sends one request on the slot's connection, opening it when there is none, and hands the reply
// or the error to `then`. A link holds a single request and response, so a slot must not start
// another exchange before the last one has ended or been closed. `sent` may be empty; it runs once
// the request is written, before the read starts.
void WebSessions::Exchange(Slot& slot, const char* target, std::string body,
                           std::function<void()> sent, Then then) {
  if (!slot) slot = std::make_shared<Link>(io_);
  const Slot link = slot;
  link->request = {http::verb::post, target, 11};
  link->request.set(http::field::host, host_);
  link->request.set(http::field::content_type, "application/json");
  link->request.keep_alive(true);
  link->request.body() = std::move(body);
  // Derives the Content-Length from the body, so it has to come after the body is set.
  link->request.prepare_payload();
  // Holds the link by shared pointer, so the request and buffers outlive a Close, and the slot by
  // reference, to see whether it still holds this link.
  auto send = [&slot, link, sent = std::move(sent), then]() {
    // One deadline covers both the write and the wait for the reply; a new connection has its own
    // before this.
    link->stream.expires_after(kHttpLimit);
    http::async_write(link->stream, link->request,
                      [&slot, link, sent, then](ErrorCode error, std::size_t) {
                        if (slot != link) return;
                        if (error) return then(*link, error, Clock::now());
                        if (sent) sent();
                        // The link is reused, so the previous reply must be gone before the next
                        // is read into it.
                        link->response = {};
                        http::async_read(link->stream, link->buffer, link->response,
                                         [&slot, link, then](ErrorCode error, std::size_t) {
                                           const auto now = Clock::now();
                                           if (slot != link) return;
                                           then(*link, error, now);
                                         });
                      });
  };
  if (link->connected) return send();
  link->stream.expires_after(kHttpLimit);
  link->stream.async_connect(target_, [&slot, link, send, then](ErrorCode error) {
    if (slot != link) return;
    if (error) return then(*link, error, Clock::now());
    link->connected = true;
    ErrorCode ignored;
    link->stream.socket().set_option(tcp::no_delay(true), ignored);
    send();
  });
}

void WebSessions::Pump(Clock::time_point now) {
  while (joining_ && nextToJoin_ < sessions_.size() && joinsInFlight_ < kJoinsInFlight &&
         now >= nextJoin_) {
    Join(nextToJoin_++);
    nextJoin_ += joinGap_;
    // Smaller delays are caught up by joining faster, within the limit in flight. With a gap of
    // 100 ms and a call 5 s late, the next join would be 4.9 s overdue, so the schedule restarts
    // at `now`.
    if (nextJoin_ < now - std::chrono::seconds(1)) nextJoin_ = now;  // no burst to catch up
  }
  while (opening_ && opened_ < sessions_.size() && now >= nextBatch_) {
    for (int i = 0; i < kOpenBatch && opened_ < sessions_.size(); ++i) {
      // A session that has not joined by its turn is passed over for good: `opened_` moves on
      // either way, and a join completing later does not start its poll.
      if (sessions_[opened_].joined) Poll(opened_);
      ++opened_;
    }
    nextBatch_ += 10ms;
  }
}

// With the limit of joins in flight there is no join time to wait for, since it is a completion
// and not the clock that makes room.
Clock::time_point WebSessions::NextTimer() const {
  if (opening_ && opened_ < sessions_.size()) return nextBatch_;
  return joining_ && nextToJoin_ < sessions_.size() && joinsInFlight_ < kJoinsInFlight
             ? nextJoin_
             : Clock::time_point::max();
}

void WebSessions::Join(std::size_t index) {
  Session& s = sessions_[index];
  ++joinsInFlight_;
  const auto started = Clock::now();
  const json body = {{"name", "w" + std::to_string(index)}, {"password", ""}, {"room", room_}};
  Exchange(s.link, "/api/join", body.dump(), nullptr,
           [this, index, started](const Link& link, ErrorCode error, Clock::time_point now) {
             Session& s = sessions_[index];
             --joinsInFlight_;
             ++joinsDone;
             const int status = error ? 0 : link.response.result_int();
             // Parsing without exceptions turns a body that is not JSON into a value that is no
             // object, so the checks below reject it like a wrong reply.
             const json reply = error ? json() : json::parse(link.response.body(), nullptr, false);
             if (status != 200 || !reply.is_object() || !reply.contains("token") ||
                 !reply["token"].is_string() || !reply.contains("after") ||
                 !reply["after"].is_number_unsigned() || !reply.contains("epoch") ||
                 !reply["epoch"].is_string()) {
               // Failures are counted by HTTP status, with 0 for a connection error, and the first
               // three of each are printed.
               if (++joinFailures[status] <= 3) {
                 std::fprintf(stderr, "web: join of w%zu: %s %d %s\n", index,
                              error ? error.message().c_str() : "status", status,
                              error ? "" : link.response.body().substr(0, 200).c_str());
               }
               // `joined` stays false, so neither the opening of the holds nor the leavers will
               // use this session.
               Close(s.link);
               return;
             }
             joinMs.push_back(static_cast<float>(Ms(now - started)));
             s.token = reply["token"].get<std::string>();
             s.epoch = reply["epoch"].get<std::string>();
             s.after = std::max(s.after, reply["after"].get<std::uint64_t>());
             s.joined = true;
             ++joined;
             // Without keep-alive the connection cannot carry the first poll; with the slot empty,
             // Exchange opens another. `link` itself stays valid, as the completion calling this
             // owns it.
             if (!link.response.keep_alive()) Close(s.link);
           });
}

// Asks for what follows `after`, with the epoch last seen. An ended session returns here, so a
// queued retry or repeat does nothing for it.
void WebSessions::Poll(std::size_t index) {
  Session& s = sessions_[index];
  if (s.ended) return;
  const json body = {{"token", s.token}, {"after", s.after}, {"epoch", s.epoch}};
  Exchange(
      s.link, "/api/poll", body.dump(), [this, index] { Asked(sessions_[index]); },
      [this, index](const Link& link, ErrorCode error, Clock::time_point now) {
        Polled(index, link, error, now);
      });
}

// Unlike the counting of replies, the cause is left to the caller, which records it before
// calling: a connection error, an HTTP status or a malformed reply.
void WebSessions::Fail(std::size_t index) {
  Close(sessions_[index].link);
  RetryLater(index);
}

void WebSessions::Polled(std::size_t index, const Link& link, ErrorCode error,
                         Clock::time_point now) {
  Session& s = sessions_[index];
  if (error) {
    ++counts.errors;
    ++pollStatuses[0];
    if (counts.errors <= 3) {
      std::fprintf(stderr, "web: poll of w%zu: %s\n", index, error.message().c_str());
    }
    return Fail(index);
  }
  ++counts.replies;
  const int status = link.response.result_int();
  ++pollStatuses[status];
  // The server ended the session, or gave its name to someone else: asking again would
  // only be told so again.
  if (status == 401 || status == 409) {
    ++sessionsEnded;
    s.ended = true;
    Close(s.link);
    return;
  }
  if (status != 200) {
    if (++counts.httpErrors <= 3) {
      std::fprintf(stderr, "web: poll of w%zu: status %d %s\n", index, status,
                   link.response.body().substr(0, 200).c_str());
    }
    return Fail(index);
  }
  const json reply = json::parse(link.response.body(), nullptr, false);
  // `posts` may be compared or used just when the reply is an object, so the condition below tests
  // that first and stops there otherwise.
  const auto posts = reply.is_object() ? reply.find("posts") : reply.end();
  if (!reply.is_object() || posts == reply.end() || !posts->is_array() ||
      !reply.contains("epoch") || !reply["epoch"].is_string() || !reply.contains("newest") ||
      !reply["newest"].is_number_unsigned()) {
    ++counts.malformed;
    return Fail(index);
  }
  std::uint64_t highest = 0;
  for (const json& post : *posts) {
    const auto seq = post.find("seq");
    const auto text = post.find("text");
    if (seq == post.end() || !seq->is_number_unsigned() || text == post.end() ||
        !text->is_string()) {
      ++counts.malformed;
      // One unusable post is counted and skipped, while the rest of the reply is still read.
      continue;
    }
    const auto n = seq->get<std::uint64_t>();
    highest = std::max(highest, n);
    Entry(s, n, text->get_ref<const std::string&>(), now);
  }
  const std::string& epoch = reply["epoch"].get_ref<const std::string&>();
  // Each session keeps its own epoch, so one change on the server is counted once for each session
  // that sees it.
  if (epoch != s.epoch) {
    ++counts.epochChanges;
    s.epoch = epoch;
  }
  if (posts->empty()) ++counts.emptyReplies;
  // Reached by accepted replies alone: errors, other statuses and malformed replies have returned
  // above.
  pollBodyBytes += static_cast<long long>(link.response.body().size());
  if (reply.contains("members")) ++membersReplies;
  // The newest number seen: of the posts that came, or the room's when none did.
  s.after = posts->empty() ? reply["newest"].get<std::uint64_t>() : highest;
  if (!link.response.keep_alive()) Close(s.link);
  if (holding_) finished_.push_back(index);
}

// Takes the next joined session and leaves for it, then calls itself for another until none
// remain. `leavesDone` grows for sessions passed over and for failed leaves too, so it reaches the
// number of sessions when the work is finished.
void WebSessions::NextLeave(std::size_t k) {
  while (nextToLeave_ < sessions_.size() && !sessions_[nextToLeave_].joined) {
    ++nextToLeave_;
    ++leavesDone;
  }
  if (nextToLeave_ >= sessions_.size()) return;
  // Claimed before the exchange starts, so that the other leavers, which share this counter, go on
  // to later sessions.
  const std::size_t index = nextToLeave_++;
  const auto started = Clock::now();
  const json body = {{"token", sessions_[index].token}};
  // Sent on the leaver's connection, because the session's own may be busy with a held poll.
  Exchange(leavers_[k], "/api/leave", body.dump(), nullptr,
           [this, k, index, started](const Link& link, ErrorCode error, Clock::time_point now) {
             Session& s = sessions_[index];
             const int status = error ? 0 : link.response.result_int();
             if (status == 200) {
               ++left;
               leaveMs.push_back(static_cast<float>(Ms(now - started)));
             } else if (++leaveFailures[status] <= 3) {
               std::fprintf(stderr, "web: leave of w%zu: %s %d %s\n", index,
                            error ? error.message().c_str() : "status", status,
                            error ? "" : link.response.body().substr(0, 200).c_str());
             }
             const bool keep = !error && link.response.keep_alive();
             // An empty slot makes the next leave connect anew; otherwise it reuses this
             // connection.
             if (!keep) Close(leavers_[k]);
             // The session's own connection, its poll still held, goes too.
             s.ended = true;
             Close(s.link);
             ++leavesDone;
             NextLeave(k);
           });
}

}  // namespace bench
