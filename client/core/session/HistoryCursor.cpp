// HistoryCursor.cpp: probe, extended polls and what their replies mean.
#include "HistoryCursor.h"

#include <stdexcept>

namespace zorim {

void HistoryCursor::Begin(bool ask) {
  mode_ = ask ? Mode::ProbeDue : Mode::Plain;
  serverVersion_ = 0;
  recovering_ = false;
  synced_ = false;
  epoch_ = 0;
  last_ = 0;
}

void HistoryCursor::BeginAt(int version, const HistoryHeader& header) {
  mode_ = Mode::History;
  serverVersion_ = version;
  recovering_ = false;
  synced_ = true;
  epoch_ = header.epoch;
  last_ = header.newest;
}

void HistoryCursor::ProbeAgain() {
  mode_ = Mode::ProbeDue;
  recovering_ = false;
}

void HistoryCursor::Probed(const std::optional<QByteArray>& reply) {
  if (mode_ != Mode::ProbeDue) return;
  const std::optional<int> version = reply ? ParseHistoryProbeReply(View(*reply)) : std::nullopt;
  if (version) {
    mode_ = Mode::History;
    serverVersion_ = *version;
  } else {
    mode_ = Mode::Plain;
    synced_ = false;
  }
}

QByteArray HistoryCursor::PollLine(const Room& room) const {
  if (!Extended()) return QByteArray::fromStdString(zorim::PollLine(room));
  return QByteArray::fromStdString(
      HistoryPollLine(room, synced_ ? std::optional<std::uint64_t>(last_) : std::nullopt));
}

ReplyReader HistoryCursor::Reader() const { return Extended() ? HistoryPollReply() : OneLine(); }

void HistoryCursor::PollFailed() {
  if (mode_ == Mode::History) recovering_ = true;
}

PollResult HistoryCursor::Take(const QList<QByteArray>& reply, bool extended, bool stale,
                               bool timed) {
  const QByteArray first = reply.value(0);
  if (extended) {
    // A reply to a line sent before a new login means nothing now.
    if (!Extended()) return {};
    if (const auto header = ParseHistoryHeader(View(first))) {
      return TakeHistory(*header, reply, stale, timed);
    }
    if (stale) return {};
    // The server read the extended poll as a plain one: it keeps no history (any more).
    mode_ = Mode::Plain;
    synced_ = false;
    return {PollResult::Kind::Plain, first, {}, {}};
  }
  if (stale) return {};
  if (mode_ == Mode::History && recovering_) {
    // The server answers again, but it may have come back without history: ask it first.
    // The history holds whatever this reply shows.
    recovering_ = false;
    mode_ = Mode::ProbeDue;
    return {};
  }
  return {PollResult::Kind::Plain, first, {}, {}};
}

PollResult HistoryCursor::TakeHistory(const HistoryHeader& header, const QList<QByteArray>& reply,
                                      bool stale, bool timed) {
  // An older reply that came late is behind what was taken since, not a history gone back.
  if (stale && (!synced_ || header.epoch != epoch_ || header.newest < last_)) return {};
  // The first reply after the probe: where the room stands. Nothing old is shown.
  // A history begun anew (another EPOCH) or gone back (NEWEST below the last post seen):
  // its numbers say nothing about what was shown, so it is taken up from its newest post on.
  if (!synced_ || header.epoch != epoch_ || header.newest < last_) {
    synced_ = true;
    epoch_ = header.epoch;
    last_ = header.newest;
    return {};
  }
  PollResult result{PollResult::Kind::Posts, {}, {}, {}};
  for (qsizetype i = 1; i < reply.size(); ++i) {
    const auto entry = timed ? ParseTimedEntry(View(reply[i])) : ParseHistoryEntry(View(reply[i]));
    if (!entry || entry->seq <= last_) continue;  // never shown twice
    last_ = entry->seq;
    result.posts.append(QByteArray::fromStdString(entry->text));
    result.times.append(entry->time.value_or(0));
  }
  return result;
}

ReplyReader HistoryPollReply() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    const auto header = ParseHistoryHeader(View(lines[0]));
    if (!header) return true;  // a plain reply: one line
    if (lines.size() > 1 && !ParseHistoryEntry(View(lines.back()))) {
      throw std::runtime_error("history entry does not parse");
    }
    return lines.size() >= 1 + static_cast<qsizetype>(header->count);
  };
}

ReplyReader MembersReply() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    const auto header = ParseMembersHeader(View(lines[0]));
    if (!header) throw std::runtime_error("not a member list");
    return lines.size() >= 1 + static_cast<qsizetype>(header->second);
  };
}

}  // namespace zorim
