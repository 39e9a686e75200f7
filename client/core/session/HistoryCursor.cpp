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

void HistoryCursor::PollFailed() {
  if (mode_ == Mode::History) recovering_ = true;
}

PollResult HistoryCursor::TakeExtended(const HistoryReplyReader& read, bool stale) {
  // A reply to a line sent before a new login means nothing now.
  if (!Extended()) return {};
  if (read.History()) return TakeHistory(*read.History(), stale);
  if (stale) return {};
  // The server read the extended poll as a plain one: it keeps no history (any more).
  mode_ = Mode::Plain;
  synced_ = false;
  return {PollResult::Kind::Plain, QByteArray::fromStdString(read.Plain()), {}, {}};
}

PollResult HistoryCursor::TakePlain(const QByteArray& line, bool stale) {
  if (stale) return {};
  if (mode_ == Mode::History && recovering_) {
    // The server answers again, but it may have come back without history: ask it first.
    // The history holds whatever this reply shows.
    recovering_ = false;
    mode_ = Mode::ProbeDue;
    return {};
  }
  return {PollResult::Kind::Plain, line, {}, {}};
}

PollResult HistoryCursor::TakeHistory(const HistoryReply& reply, bool stale) {
  const HistoryHeader& header = reply.header;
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
  for (const HistoryEntry& entry : reply.entries) {
    if (entry.seq <= last_) continue;  // never shown twice
    last_ = entry.seq;
    result.posts.append(QByteArray::fromStdString(entry.text));
    result.times.append(entry.time.value_or(0));
  }
  if (result.posts.isEmpty()) return {};
  return result;
}

ReplyReader MembersReply() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    const auto header = ParseMembersHeader(View(lines[0]));
    if (!header) throw std::runtime_error("not a member list");
    return lines.size() >= 1 + static_cast<qsizetype>(header->second);
  };
}

void AskHistoryProbe(RequestChannel& channel,
                     std::function<void(const RequestOutcome&, const ProbeAnswer&)> done) {
  channel.RunRequest({QByteArray(kHistoryProbeLine.data(), kHistoryProbeLine.size())}, OneLine(),
                     [done = std::move(done)](const RequestOutcome& probed) {
                       ProbeAnswer answer;
                       if (probed.ok)
                         answer.version = ParseHistoryProbeReply(View(probed.reply.value(0)));
                       answer.plain = !answer.version &&
                                      (probed.ok || (probed.closedEarly && probed.reply.isEmpty()));
                       done(probed, answer);
                     });
}

}  // namespace zorim
