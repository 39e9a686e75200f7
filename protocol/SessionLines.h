// SessionLines.h: the session lines, which ride beside the history lines (version 5).
//
// A client that read version 5 or more from the history probe may claim the name it joins
// under: the name then belongs to the session's token, and a post or leave that names it
// is taken only with that token (or, for a leave, a moderator session's of the same room,
// or the operator's key). A server without sessions never sees these lines: a client sends
// them only to a server that said it can.
//
//   claim           "\x1A" "claim " JOIN-LINE
//                   the join reply, and after a join (Y or YP) one more line:
//   its token       "\x1A" "zs " TOKEN                      (32 lower-case hex digits)
//   on behalf       "\x1A" "as " TOKEN [" id " ID] " " LINE
//                   LINE: a post, a leave, a held poll, or one of the session's own lines
//                   below; ID (decimal): a post's number within its session, so that a
//                   post sent again after a lost reply is stored once
//   going           "\x1A" "going"      the owner is going (a page closed or reloaded): the
//                                       name is freed in a few seconds unless it asks again
//   closed          "\x1A" "closed"     a held poll of the session's was closed by its owner
//                                       before its reply (a browser gone; the web side
//                                       tells): the owner counts as gone from now
//   who             "\x1A" "who"        the session's room and name:
//   its reply       "\x1A" "zw " MEMBERS "+" DIALOG "+" NAME "+" ("M" | "-")
//   operator        "\x1A" "operator " KEY " " LEAVE-LINE   the operator's leave (zorimadm)
//
// An "as" line whose session cannot go on is answered with one line instead of LINE's:
//   "\x1A" "zs unknown"   no such session (never made, left, or long gone): log in again
//   "\x1A" "zs removed"   a moderator or the operator took the name off the room
//   "\x1A" "zs taken"     the owner was away and someone else has joined under the name
//   "\x1A" "zs back"      the owner was away, its name was freed and is now joined again:
//                         LINE was not handled; send it again
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// The history version whose servers take the session lines.
inline constexpr int kHistoryVersionSessions = 5;
inline constexpr std::size_t kTokenDigits = 32;

enum class SessionLineKind { Claim, As, Operator };

struct SessionLine {
  SessionLineKind kind = SessionLineKind::Claim;
  std::string token;  // As: the session's; Operator: the key
  std::optional<std::uint64_t> id;
  std::string line;  // the request inside
};

// Whether a line is one of the session lines (it opens with byte 26 and a known word); the
// inner line is not looked at.
std::optional<SessionLine> ParseSessionLine(std::string_view line);
std::string ClaimLine(std::string_view joinLine);
std::string AsLine(std::string_view token, std::optional<std::uint64_t> id, std::string_view line);
std::string OperatorLine(std::string_view key, std::string_view leaveLine);

inline constexpr std::string_view kGoingLine = "\x1Agoing";
inline constexpr std::string_view kWhoLine = "\x1Awho";
inline constexpr std::string_view kClosedLine = "\x1A" "closed";

enum class SessionAnswer { Token, Unknown, Removed, Taken, Back };
struct SessionReply {
  SessionAnswer answer = SessionAnswer::Unknown;
  std::string token;  // Token
};
std::string SessionReplyLine(SessionAnswer answer, std::string_view token = {});
std::optional<SessionReply> ParseSessionReply(std::string_view line);

struct WhoReply {
  std::string membersFile;
  std::string dialogFile;
  std::string userName;
  bool moderator = false;
};
std::string WhoReplyLine(const WhoReply& who);
std::optional<WhoReply> ParseWhoReply(std::string_view line);

// A token as the server makes them: kTokenDigits lower-case hex digits.
bool IsToken(std::string_view text);

}  // namespace zorim
