// SessionLines.cpp: composing and parsing the session lines.
#include "SessionLines.h"

#include <algorithm>

#include "HistoryLines.h"

namespace zorim {
namespace {

// The literals are split after the escape because \x takes in every hex digit that follows:
// unsplit, the "c" of "claim" or the "a" of "as" would become part of the number.
constexpr std::string_view kClaim = "\x1A" "claim ";
constexpr std::string_view kAs = "\x1A" "as ";
constexpr std::string_view kOperator = "\x1A" "operator ";
constexpr std::string_view kId = "id ";
constexpr std::string_view kReply = "\x1A" "zs ";
constexpr std::string_view kWho = "\x1A" "zw ";

// Takes the word up to the next blank off `rest`; nothing when there is no blank.
std::optional<std::string_view> Word(std::string_view& rest) {
  // Without a blank, `rest` is left as it was. Two blanks in a row give an empty word, which the
  // callers have to refuse themselves.
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return word;
}

}  // namespace

bool IsToken(std::string_view text) {
  // The length is tested first, and upper-case digits do not pass.
  return text.size() == kTokenDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<SessionLine> ParseSessionLine(std::string_view line) {
  // A claim has neither token nor id: everything after the prefix is the join line, passed on
  // unchecked.
  if (line.starts_with(kClaim)) {
    return SessionLine{SessionLineKind::Claim, {}, std::nullopt,
                       std::string(line.substr(kClaim.size()))};
  }
  const bool as = line.starts_with(kAs);
  if (!as && !line.starts_with(kOperator)) return std::nullopt;
  std::string_view rest = line.substr(as ? kAs.size() : kOperator.size());
  const std::optional<std::string_view> token = Word(rest);
  // The token only has to be non-empty here; its form is not tested with IsToken, as an operator's
  // key takes the same place.
  if (!token || token->empty()) return std::nullopt;
  SessionLine parsed{as ? SessionLineKind::As : SessionLineKind::Operator, std::string(*token),
                     std::nullopt, {}};
  // Only an "as" line can carry an id. "id 42 " before the inner line gives id 42 and leaves the
  // rest as the line; after an operator's key the same text would stay part of the inner line.
  if (as && rest.starts_with(kId)) {
    std::string_view after = rest.substr(kId.size());
    const std::optional<std::string_view> id = Word(after);
    const std::optional<std::uint64_t> number = id ? ParseDecimal(*id) : std::nullopt;
    // Once "id " is there, a number and a blank must follow. Otherwise the whole line is refused
    // rather than taken as an inner line that happens to start with "id ".
    if (!number) return std::nullopt;
    parsed.id = number;
    rest = after;
  }
  parsed.line = std::string(rest);
  return parsed;
}

std::string ClaimLine(std::string_view joinLine) {
  return std::string(kClaim).append(joinLine);
}

std::string AsLine(std::string_view token, std::optional<std::uint64_t> id, std::string_view line) {
  std::string out(kAs);
  out.append(token).append(" ");
  // The id goes between token and line, where ParseSessionLine looks for it; without one, the line
  // follows the token directly.
  if (id) out.append(kId).append(std::to_string(*id)).append(" ");
  return out.append(line);
}

std::string OperatorLine(std::string_view key, std::string_view leaveLine) {
  return std::string(kOperator).append(key).append(" ").append(leaveLine);
}

std::string SessionReplyLine(SessionAnswer answer, std::string_view token) {
  std::string line(kReply);
  switch (answer) {
    // The token is written as given, but ParseSessionReply accepts it only if it passes IsToken.
    case SessionAnswer::Token: return line.append(token);
    case SessionAnswer::Unknown: return line.append("unknown");
    case SessionAnswer::Removed: return line.append("removed");
    case SessionAnswer::Taken: return line.append("taken");
    case SessionAnswer::Back: return line.append("back");
  }
  // Reached only for a value outside the enum. The bare prefix it returns is a line
  // ParseSessionReply refuses.
  return line;
}

std::optional<SessionReply> ParseSessionReply(std::string_view line) {
  if (!line.starts_with(kReply)) return std::nullopt;
  const std::string_view word = line.substr(kReply.size());
  // No answer word can be mistaken for a token, since all are far shorter than kTokenDigits.
  if (IsToken(word)) return SessionReply{SessionAnswer::Token, std::string(word)};
  if (word == "unknown") return SessionReply{SessionAnswer::Unknown, {}};
  if (word == "removed") return SessionReply{SessionAnswer::Removed, {}};
  if (word == "taken") return SessionReply{SessionAnswer::Taken, {}};
  if (word == "back") return SessionReply{SessionAnswer::Back, {}};
  return std::nullopt;
}

std::string WhoReplyLine(const WhoReply& who) {
  return std::string(kWho) + who.membersFile + "+" + who.dialogFile + "+" + who.userName + "+" +
         (who.moderator ? "M" : "-");
}

std::optional<WhoReply> ParseWhoReply(std::string_view line) {
  if (!line.starts_with(kWho)) return std::nullopt;
  std::string_view rest = line.substr(kWho.size());
  WhoReply who;
  // The order here must match the one WhoReplyLine writes, as the fields are told apart by
  // position alone.
  std::string* fields[] = {&who.membersFile, &who.dialogFile, &who.userName};
  for (std::string* field : fields) {
    const std::size_t plus = rest.find('+');
    if (plus == std::string_view::npos) return std::nullopt;
    field->assign(rest.substr(0, plus));
    rest.remove_prefix(plus + 1);
  }
  // After three fields exactly one flag must remain. "den.nms+den.dlg+ann+M" leaves "M"; a further
  // "+" in the name would leave more than that, and the line is refused.
  if (rest != "M" && rest != "-") return std::nullopt;
  who.moderator = rest == "M";
  return who;
}

}  // namespace zorim
