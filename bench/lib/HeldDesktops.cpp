// HeldDesktops.cpp: connect, send the held poll, read to the end, check, ask again.
#include "HeldDesktops.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "History.h"
#include "SessionLines.h"

namespace bench {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

constexpr int kOpenBatch = 100;  // holds opened per 10 ms
// Bounds one reply at 8 MiB. A reply that fills the buffer completes the read without an end of
// file, which StartHeld treats as a failure.
constexpr std::size_t kMaxDesktopReply = 8u << 20;
constexpr char kMark = '\x1A';

}  // namespace

Desktops::Desktops(int port, const std::string& room, std::size_t count, std::size_t posts,
                   std::uint64_t first, std::uint64_t epoch)
    : Fleet(first, posts),
      target_(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)),
      files_(room + ".nms+" + room + ".dlg+"),
      epoch_(epoch) {
  desktops_.resize(count);
  for (Desktop& d : desktops_) InitReceiver(d);
}

void Desktops::OpenAll() {
  opening_ = true;
  nextBatch_ = Clock::now();
}

void Desktops::CloseAll() {
  holding_ = false;
  opening_ = false;
  finished_.clear();
  retries_.clear();
  for (Desktop& d : desktops_) Close(d);
}

// Resetting the link is what retires a poll: its pending completions find that `d.link` is no
// longer theirs and return without touching the desktop. They share ownership of the old link, so
// its socket and buffers last until they have run.
void Desktops::Close(Desktop& d) {
  if (!d.link) return;
  ErrorCode ignored;
  d.link->socket.close(ignored);
  d.link.reset();
}

void Desktops::Pump(Clock::time_point now) {
  while (opening_ && opened_ < desktops_.size() && now >= nextBatch_) {
    // The schedule moves on from the planned time, not from `now`, so a late call catches up: 25
    // ms after a batch was due, it opens the batches of 0, 10 and 20 ms, up to 300 holds.
    for (int i = 0; i < kOpenBatch && opened_ < desktops_.size(); ++i) StartHeld(opened_++);
    nextBatch_ += 10ms;
  }
}

Clock::time_point Desktops::NextTimer() const {
  return opening_ && opened_ < desktops_.size() ? nextBatch_ : Clock::time_point::max();
}

void Desktops::Fail(std::size_t index) {
  ++counts.errors;
  Close(desktops_[index]);
  RetryLater(index);
}

void Desktops::StartHeld(std::size_t index) {
  Desktop& d = desktops_[index];
  Close(d);
  if (d.ended) return;
  auto link = std::make_shared<Link>(io_);
  d.link = link;
  link->line = "?" + files_ + kMark + "after " + std::to_string(d.after) + " wait";
  if (!d.token.empty()) link->line = zorim::AsLine(d.token, std::nullopt, link->line);
  link->line += "\r\n";
  // Each step is started by the completion of the one before, and each completion first checks
  // that its link is still the desktop's, since Close or a newer poll may have replaced it
  // meanwhile.
  link->socket.async_connect(target_, [this, index, link](ErrorCode error) {
    if (desktops_[index].link != link) return;
    if (error) return Fail(index);
    asio::async_write(link->socket, asio::buffer(link->line),
                      [this, index, link](ErrorCode error, std::size_t) {
                        Desktop& d = desktops_[index];
                        if (d.link != link) return;
                        if (error) return Fail(index);
                          Asked(d);
                        asio::async_read(link->socket,
                                         asio::dynamic_buffer(link->in, kMaxDesktopReply),
                                         [this, index, link](ErrorCode error, std::size_t) {
                                           // Taken before the reply is parsed, so the time handed
                                           // to Entry does not include the parsing.
                                           const auto now = Clock::now();
                                           if (desktops_[index].link != link) return;
                                           // The server's closing marks the end of a reply, so end
                                           // of file is the success here.
                                           if (error != asio::error::eof) return Fail(index);
                                           Finished(index, now);
                                         });
                      });
  });
}

// Parses views into the link's buffer, so the link is closed after the last line is read. `after`
// moves once the whole reply has passed; a retry after a malformed one asks from the same number.
// Such a reply counts in `malformed` and, through Fail, in `errors` too.
void Desktops::Finished(std::size_t index, Clock::time_point now) {
  Desktop& d = desktops_[index];
  ++counts.replies;
  std::string_view rest = d.link->in;
  std::optional<zorim::HistoryHeader> header;
  std::uint64_t entries = 0, highest = 0;
  bool bad = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      bad = true;  // a reply ends with a line end
      break;
    }
    const std::string_view line = Chomp(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (!header && !d.token.empty() && line.starts_with("\x1Azs ")) return Answered(index, line);
    if (!header) {
      header = zorim::ParseHistoryHeader(line);
      if (!header) {
        bad = true;
        break;
      }
      continue;
    }
    const std::optional<zorim::HistoryEntry> entry = zorim::ParseHistoryEntry(line);
    if (!entry) {
      bad = true;
      break;
    }
    ++entries;
    highest = std::max(highest, entry->seq);
    Entry(d, entry->seq, entry->text, now);
  }
  if (bad || !header || entries != header->count) {
    ++counts.malformed;
    return Fail(index);
  }
  // The epoch is shared by the whole fleet: the first reply with a new one counts the change and
  // stores it, and later replies of that epoch match.
  if (header->epoch != epoch_) {
    ++counts.epochChanges;
    epoch_ = header->epoch;
  }
  if (header->count == 0) ++counts.emptyReplies;
  // What follows the last number it got (a reply holds at most 200 posts), or the newest.
  d.after = header->count > 0 ? highest : header->newest;
  Close(d);
  if (holding_) finished_.push_back(index);
}

void Desktops::Answered(std::size_t index, std::string_view line) {
  Desktop& d = desktops_[index];
  // `line` points into the buffer of the link released here. It stays valid because the read
  // completion that led here still owns the link.
  Close(d);
  const std::optional<zorim::SessionReply> reply = zorim::ParseSessionReply(line);
  // A token, or a word not known here, is no answer to a poll: counted as "other".
  switch (reply ? reply->answer : zorim::SessionAnswer::Token) {
    case zorim::SessionAnswer::Back:
      // Joined again meanwhile; the poll itself was not handled.
      ++sessionAnswers.back;
      if (holding_) finished_.push_back(index);
      return;
    case zorim::SessionAnswer::Unknown: ++sessionAnswers.unknown; break;
    case zorim::SessionAnswer::Removed: ++sessionAnswers.removed; break;
    case zorim::SessionAnswer::Taken: ++sessionAnswers.taken; break;
    case zorim::SessionAnswer::Token: ++sessionAnswers.other; break;
  }
  d.ended = true;
}

}  // namespace bench
