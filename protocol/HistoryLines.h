// HistoryLines.h: the lines of room history, which ride beside the plain protocol.
//
// A client that knows about history first sends the probe line. A server without history
// refuses it before touching any file (its dialog field "." is no file name) and closes
// with no reply; a history server answers the one probe reply line. The client then polls
// with the plain poll line followed by a trailer, which a server without history ignores
// (it answers the last message, as for any poll), and a history server answers with a
// header line and the posts after the asked sequence number:
//
//   probe           "?zorim-history+.+"
//   probe reply     "\x1A" "zorim-history " VERSION      (1; 2: it holds polls; 3: and lists;
//                                                           4: a held poll names its EPOCH;
//                                                           5: sessions, SessionLines.h;
//                                                           6: posts' times, "upto";
//                                                           7: the room list,
//                                                              RoomListLines.h)
//   extended poll   "?" members "+" dialog "+" "\x1A" "after " N      (N decimal, >= 0)
//                   "?" members "+" dialog "+" "\x1A" "after"         (the newest number only)
//   with times      ... "after " N " times" [" upto " M] [" wait" ...]       (version 6)
//   held poll       "?" members "+" dialog "+" "\x1A" "after " N " wait"   (version 2)
//                   ... " wait members " GEN                                 (version 3)
//                   ... " wait epoch " EPOCH [" members " GEN]               (version 4)
//   reply header    "\x1A" "zh " EPOCH " " NEWEST " " COUNT [" " GEN]
//   reply entries   COUNT lines SEQ " " TEXT, oldest first; with " times" SEQ " " TIME " " TEXT,
//                   TIME the server's time of writing (Unix seconds, UTC), or "-" for a
//                   post kept from before times were kept; with " upto " M at most M entries
//   member list     "?" members "+" dialog "+" "\x1A" "members"               (version 3)
//   its reply       "\x1A" "zm " GEN " " COUNT, then COUNT lines, one name each
//
// EPOCH is 16 lower-case hex digits naming one run of a room's history: when a history is
// lost and started anew its sequence numbers start again under a new EPOCH, drawn at random,
// so that no two histories share one. What a client may rely on: a SEQ once told keeps its
// text under its EPOCH; a post is told only once it is on disk, and whatever would make the
// server forget a told post (a lost or unwritable file) also changes the EPOCH. Byte 26 opens
// every history reply because no reply of a server without history can hold it: that
// server reads its files only up to a byte 26, so nothing a user posts can make its poll
// reply look like a history header.
//
// A held poll is answered like the extended poll when the room has posts after N (or its
// history is not where N says). Otherwise the server keeps the connection and answers it,
// in the same format, the moment the room gets a post, its history is started anew, or
// its dialog file is changed by hand; after kHeldPollLimit with none of these it answers
// the header with COUNT 0, and the client asks again. Only a client that read version 2
// sends it. A held poll that names the EPOCH its client knows (version 4) is answered at
// once when the room's history is under another one.
//
// GEN (16 hex digits, like EPOCH) names one state of the room's member list: a counter that
// every change of the list moves on (from a random start each time the server starts), not a
// function of the names, so a name that leaves and comes back still makes a new GEN; only the
// server gives one out. A held poll that names one is answered, too, the moment the list is in
// another state, and its reply's header carries the list's GEN now; the client then asks for the
// list. Only a client that read version 3 sends either line; a server without history reads the
// list line as a plain poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RequestLines.h"

namespace zorim {

inline constexpr char kHistoryMark = '\x1A';
inline constexpr std::string_view kHistoryProbeLine = "?zorim-history+.+";
inline constexpr std::string_view kHistoryProbeReply = "\x1Azorim-history 7";
// The first version that tells posts' times and takes "upto".
inline constexpr int kHistoryVersionTimes = 6;
// The first version whose held polls may name their EPOCH.
inline constexpr int kHistoryVersionEpochWait = 4;
// How long a server keeps a held poll with nothing to say, in seconds.
inline constexpr int kHeldPollLimitSeconds = 25;
// Most entries one reply carries; the rest come with the next poll.
inline constexpr std::size_t kMaxHistoryEntries = 200;

struct HistoryPoll {
  std::string membersFile;
  std::string dialogFile;
  std::optional<std::uint64_t> after;    // nothing: only the header is wanted
  bool wait = false;                     // a held poll (always with `after`)
  std::optional<std::uint64_t> members;  // a held poll: the list's state its client knows
  std::optional<std::uint64_t> epoch;    // a held poll: the history its client knows
  bool times = false;                    // each entry with its time
  std::optional<std::size_t> upto;       // at most this many entries (1 to kMaxHistoryEntries)
};

struct HistoryHeader {
  std::uint64_t epoch = 0;
  std::uint64_t newest = 0;              // the room's last sequence number; 0 before its first post
  std::size_t count = 0;                 // entry lines that follow
  std::optional<std::uint64_t> members;  // the member list's GEN, for a poll that named one
};

struct HistoryEntry {
  std::uint64_t seq = 0;
  std::string text;  // the post as a plain poll shows it
  std::optional<std::int64_t> time;  // when it was written (Unix seconds), if asked and known
};

// How the entries of a reply are told: with their times or not, and how many at most.
struct HistoryForm {
  bool times = false;
  std::size_t most = kMaxHistoryEntries;
};

bool IsHistoryProbe(std::string_view line);
// The version a probe reply line names (1 or more), or nothing for any other line.
std::optional<int> ParseHistoryProbeReply(std::string_view line);

// The extended poll of `room`: posts after `after`, or only the header when nothing; with
// `form` other than the default, their times and at most `form.most` (version 6).
std::string HistoryPollLine(const Room& room, std::optional<std::uint64_t> after,
                            HistoryForm form = {});
// The held poll of `room`: posts after `after`, waiting for them when there are none yet.
std::string HeldPollLine(const Room& room, std::uint64_t after,
                         std::optional<std::uint64_t> members = std::nullopt,
                         std::optional<std::uint64_t> epoch = std::nullopt, bool times = false);
// The extended poll a line holds, or nothing for any other line (a plain poll, a poll with
// any other trailer, any other request). The fields are not checked as file names.
std::optional<HistoryPoll> ParseHistoryPoll(std::string_view line);

std::string HistoryHeaderLine(const HistoryHeader& header);

// The member list's line, and its reply's first line.
std::string MembersLine(const Room& room);
std::optional<Room> ParseMembersLine(std::string_view line);
std::string MembersHeaderLine(std::uint64_t generation, std::size_t count);
std::optional<std::pair<std::uint64_t, std::size_t>> ParseMembersHeader(std::string_view line);
// The GEN a client names before it knows one (a join reply carries none): the server never
// gives it out, so a held poll naming it is answered at once with the list's GEN.
inline constexpr std::uint64_t kUnknownGeneration = 0;
std::optional<HistoryHeader> ParseHistoryHeader(std::string_view line);
// Appends SEQ " " TEXT and CR LF to `out`; with `time` (a reply that asked for times),
// SEQ " " TIME " " TEXT, TIME "-" for 0 (not known).
void AppendHistoryEntryLine(std::uint64_t seq, std::string_view text, std::string& out);
void AppendTimedEntryLine(std::uint64_t seq, std::int64_t time, std::string_view text,
                          std::string& out);
std::optional<HistoryEntry> ParseHistoryEntry(std::string_view line);
std::optional<HistoryEntry> ParseTimedEntry(std::string_view line);

// A decimal number of digits only, no sign or blank, that fits 64 bits.
std::optional<std::uint64_t> ParseDecimal(std::string_view digits);
// EPOCH as the wire carries it; and back, from exactly 16 hex digits.
std::string FormatEpoch(std::uint64_t epoch);
std::optional<std::uint64_t> ParseEpoch(std::string_view hex);

}  // namespace zorim
