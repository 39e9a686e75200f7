// HistoryCursor.h: what the client knows of the room's history on the server, and which
// poll line that makes it send.
//
// After a login the first poll tick sends the probe instead of a poll. A server without
// history closes it with no reply: from then on every poll is the plain one. A history
// server answers it; the next poll asks only for the room's EPOCH and NEWEST (nothing old
// is shown at login), and every poll after that for the posts after the last one seen.
//
// A reply is read as history only when the probe was answered AND its first line parses as
// a history header; any other reply is the plain one, and the server is taken for one
// without history until the next login. When polls fail, the next poll that goes through
// is a plain one (the server may have come back without history), and its success makes
// the probe due again; its reply is not shown, since the history holds it.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <optional>

#include "HistoryLines.h"
#include "HistoryReply.h"
#include "RequestChannel.h"
#include "RequestLines.h"

namespace zorim {

// Wire bytes as the protocol's parsers take them.
inline std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// What a poll's reply gives the chat log.
struct PollResult {
  enum class Kind {
    Plain,    // the room's last message, under the rule of showing a repeat once
    Posts,    // history: every post in order, repeats included
    Nothing,  // nothing to show (history learnt or taken up anew, or a reply of no use)
  };
  Kind kind = Kind::Nothing;
  QByteArray line;          // Plain
  QList<QByteArray> posts;  // Posts, oldest first
  QList<qint64> times;      // Posts: when each was written (Unix seconds), 0 when not told
};

class HistoryCursor {
 public:
  // A new login: whether to ask the server about history at all.
  void Begin(bool ask);
  // A new login on a server that named history `version` and stood at `header` just
  // before the join: polls ask for the posts after it from the first one on.
  void BeginAt(int version, const HistoryHeader& header);
  // Ask the server about history again (it may have come back without it, or another
  // version); what is known of the room is kept.
  void ProbeAgain();

  bool ProbeDue() const { return mode_ == Mode::ProbeDue; }
  // The probe's reply line, or nothing when the server closed the connection without one.
  void Probed(const std::optional<QByteArray>& reply);

  // True while polls are the extended ones.
  bool Extended() const { return mode_ == Mode::History && !recovering_; }
  // The poll line to send now (its reply read by OneLine, or by a HistoryReplyReader while
  // Extended).
  QByteArray PollLine(const Room& room) const;

  // A poll failed or was given up on.
  void PollFailed();
  // A poll went through: a plain one with its reply line, or an extended one with its
  // reply as read. `stale`: the reply of a poll sent before one whose reply was already
  // taken; a plain one says nothing new then, and a history one gives only the posts not
  // yet shown.
  PollResult TakePlain(const QByteArray& line, bool stale = false);
  PollResult TakeExtended(const HistoryReplyReader& read, bool stale = false);

  // The history version the server named in its probe reply (0 before it answered).
  int ServerVersion() const { return serverVersion_; }
  bool Synced() const { return synced_; }
  std::uint64_t Epoch() const { return epoch_; }
  std::uint64_t Last() const { return last_; }

 private:
  enum class Mode { Plain, ProbeDue, History };

  PollResult TakeHistory(const HistoryReply& reply, bool stale);

  Mode mode_ = Mode::Plain;
  bool recovering_ = false;  // history server; polls failed, the next one is plain
  bool synced_ = false;      // epoch_ and last_ are known
  std::uint64_t epoch_ = 0;
  std::uint64_t last_ = 0;  // the newest post seen
  int serverVersion_ = 0;
};

// Reads the member list's reply: its header, then as many names as it says.
ReplyReader MembersReply();

// What the history probe's request told: the history version the server named, or none;
// `plain` when the server answered as one without history does (it closed with no reply,
// or gave another line) rather than failing.
struct ProbeAnswer {
  std::optional<int> version;
  bool plain = false;
};
// Sends the history probe on a connection of its own; `done` gets the request's outcome and
// what it says of the server.
void AskHistoryProbe(RequestChannel& channel,
                     std::function<void(const RequestOutcome&, const ProbeAnswer&)> done);

}  // namespace zorim
