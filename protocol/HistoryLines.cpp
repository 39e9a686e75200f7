// HistoryLines.cpp: composing and parsing the history lines.
#include "HistoryLines.h"

#include <algorithm>

#include "Fields.h"

namespace zorim {
namespace {

// Writes and reads the text lines of the history protocol: polls, held polls, member lists, reply
// headers and entries. Writers append their parts in one fixed order, and the parsers accept just
// that order, giving nothing for a line that departs from it. Parsers work by cutting a
// string_view from the front, so each step relies on the one before having removed exactly its own
// part. Numbers pass through ParseDecimal, and epochs and generations through FormatEpoch and
// ParseEpoch, which keeps both directions in agreement. The functions share only constants, no
// changing state.
constexpr std::string_view kAfter = "\032after";
// The keywords carry their leading blank, so the parser must still have that blank at the front
// when it looks for one.
constexpr std::string_view kWait = " wait";
constexpr std::string_view kTimes = " times";
constexpr std::string_view kUpto = " upto ";
constexpr std::string_view kWithEpoch = " epoch ";
constexpr std::string_view kWithMembers = " members ";
constexpr std::string_view kMembersTrailer = "\032members";
constexpr std::string_view kMembersStart = "\032zm ";
constexpr std::string_view kHeaderStart = "\032zh ";

// Splits off the text up to the next blank; gives nothing when there is no blank.
std::optional<std::string_view> NextWord(std::string_view& rest) {
  const std::size_t blank = rest.find(' ');
  // Leaves `rest` untouched here; ParseHistoryHeader relies on this to find a last word that no
  // blank follows. Two blanks in a row give an empty word, which the number parsers refuse.
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return word;
}

// A poll line's two fields and where what follows them begins, or nothing for any other
// line.
std::optional<ParsedFields> PollFieldsOf(std::string_view line) {
  if (line.empty() || line.front() != '?') return std::nullopt;
  try {
    // Position 2 counts from 1 and so skips the "?". For "?a+b+x" the fields are "a" and "b", and
    // `rest` is 5, the index of "x".
    return ParseFields(line, 2, 2);
  } catch (const MalformedRequest&) {
    return std::nullopt;
  }
}

}  // namespace

bool IsHistoryProbe(std::string_view line) { return line == kHistoryProbeLine; }

std::optional<int> ParseHistoryProbeReply(std::string_view line) {
  // The hex escape ends before "z", which is no hex digit. kAfter has to use the octal form, since
  // "\x1Aafter" would take the "a" and "f" into the escape.
  constexpr std::string_view kStart = "\x1Azorim-history ";
  if (!line.starts_with(kStart)) return std::nullopt;
  const std::optional<std::uint64_t> version = ParseDecimal(line.substr(kStart.size()));
  // The upper bound also keeps the cast to int in range.
  if (!version || *version < 1 || *version > 1000) return std::nullopt;
  return static_cast<int>(*version);
}

std::string HistoryPollLine(const Room& room, std::optional<std::uint64_t> after,
                            HistoryForm form) {
  std::string line = PollLine(room);
  line.append(kAfter);
  // Without a number the trailer ends here and `form` has no effect.
  if (!after) return line;
  line.append(" ").append(std::to_string(*after));
  if (form.times) line.append(kTimes);
  // The full limit is the default and is not written. For 12 with times and a most of 50 the
  // trailer reads "after 12 times upto 50".
  if (form.most < kMaxHistoryEntries) line.append(kUpto).append(std::to_string(form.most));
  return line;
}

std::string HeldPollLine(const Room& room, std::uint64_t after,
                         std::optional<std::uint64_t> members, std::optional<std::uint64_t> epoch,
                         bool times) {
  // Passing the full limit keeps "upto" out of a held poll.
  std::string line = HistoryPollLine(room, after, {times, kMaxHistoryEntries}).append(kWait);
  if (epoch) line.append(kWithEpoch).append(FormatEpoch(*epoch));
  // Members must follow the epoch, as ParseHistoryPoll takes them in that order.
  // kUnknownGeneration is written out as sixteen zeros; only an absent value drops the word.
  if (members) line.append(kWithMembers).append(FormatEpoch(*members));
  return line;
}

std::optional<HistoryPoll> ParseHistoryPoll(std::string_view line) {
  std::optional<ParsedFields> parsed = PollFieldsOf(line);
  if (!parsed) return std::nullopt;
  std::string_view trailer = line.substr(parsed->rest);
  if (!trailer.starts_with(kAfter)) return std::nullopt;
  trailer.remove_prefix(kAfter.size());
  HistoryPoll poll;
  poll.membersFile = std::move(parsed->fields[0]);
  poll.dialogFile = std::move(parsed->fields[1]);
  if (trailer.empty()) return poll;
  // Refuses a longer word that merely begins with "after".
  if (trailer.front() != ' ') return std::nullopt;
  trailer.remove_prefix(1);
  // N; " times" and " upto " M, each optional; for a held poll " wait", then " epoch " EPOCH
  // and " members " GEN, each optional, in this order.
  const std::size_t blank = trailer.find(' ');
  poll.after = ParseDecimal(trailer.substr(0, blank));
  if (!poll.after) return std::nullopt;
  if (blank == std::string_view::npos) return poll;
  // Keeps the blank at the front, because the keywords matched next begin with it.
  std::string_view rest = trailer.substr(blank);
  if (rest.starts_with(kTimes)) {
    poll.times = true;
    rest.remove_prefix(kTimes.size());
  }
  if (rest.starts_with(kUpto)) {
    rest.remove_prefix(kUpto.size());
    // Without a further blank find gives npos, and the minimum turns that into the end of the
    // line.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::optional<std::uint64_t> most = ParseDecimal(rest.substr(0, end));
    if (!most || *most == 0 || *most > kMaxHistoryEntries) return std::nullopt;
    poll.upto = static_cast<std::size_t>(*most);
    rest.remove_prefix(end);
  }
  if (rest.empty()) return poll;
  // Whatever is left must be a held poll, so a stray blank, an unknown word or "times" after
  // "upto" makes the whole line refused.
  if (!rest.starts_with(kWait)) return std::nullopt;
  rest.remove_prefix(kWait.size());
  poll.wait = true;
  // An absent word is fine and leaves `value` empty; a word that is present but lacks 16 valid
  // digits fails the poll.
  const auto hexAfter = [&rest](std::string_view word, std::optional<std::uint64_t>& value) {
    if (!rest.starts_with(word)) return true;
    rest.remove_prefix(word.size());
    value = ParseEpoch(rest.substr(0, 16));
    // remove_prefix must not go past the end, which a cut-off value would otherwise cause.
    rest.remove_prefix(std::min<std::size_t>(16, rest.size()));
    return value.has_value();
  };
  // The epoch is tried first, so a line with members before epoch leaves text in `rest` and is
  // refused.
  if (!hexAfter(kWithEpoch, poll.epoch) || !hexAfter(kWithMembers, poll.members) || !rest.empty()) {
    return std::nullopt;
  }
  return poll;
}

std::string HistoryHeaderLine(const HistoryHeader& header) {
  std::string line(kHeaderStart);
  line.append(FormatEpoch(header.epoch)).append(" ");
  line.append(std::to_string(header.newest)).append(" ");
  line.append(std::to_string(header.count));
  if (header.members) line.append(" ").append(FormatEpoch(*header.members));
  return line;
}

std::string MembersLine(const Room& room) { return PollLine(room).append(kMembersTrailer); }

std::optional<Room> ParseMembersLine(std::string_view line) {
  std::optional<ParsedFields> parsed = PollFieldsOf(line);
  // The trailer must match to the last byte; nothing may follow it.
  if (!parsed || line.substr(parsed->rest) != kMembersTrailer) return std::nullopt;
  return Room{std::move(parsed->fields[0]), std::move(parsed->fields[1])};
}

std::string MembersHeaderLine(std::uint64_t generation, std::size_t count) {
  std::string line(kMembersStart);
  line.append(FormatEpoch(generation)).append(" ").append(std::to_string(count));
  return line;
}

std::optional<std::pair<std::uint64_t, std::size_t>> ParseMembersHeader(std::string_view line) {
  if (!line.starts_with(kMembersStart)) return std::nullopt;
  std::string_view rest = line.substr(kMembersStart.size());
  const auto generationWord = NextWord(rest);
  if (!generationWord) return std::nullopt;
  const auto generation = ParseEpoch(*generationWord);
  // The count is all that remains, so an extra word after it brings in a blank and fails here.
  const auto count = ParseDecimal(rest);
  if (!generation || !count || *count > 1000000) return std::nullopt;
  return std::pair{*generation, static_cast<std::size_t>(*count)};
}

std::optional<HistoryHeader> ParseHistoryHeader(std::string_view line) {
  if (!line.starts_with(kHeaderStart)) return std::nullopt;
  std::string_view rest = line.substr(kHeaderStart.size());
  const auto epochWord = NextWord(rest);
  const auto newestWord = NextWord(rest);
  if (!epochWord || !newestWord) return std::nullopt;
  const auto epoch = ParseEpoch(*epochWord);
  const auto newest = ParseDecimal(*newestWord);
  // The list's generation follows in a reply to a held poll that named one.
  std::optional<std::uint64_t> members;
  // A third blank exists only when a generation follows the count. With "3" left there is none and
  // `rest` is the count; with "3 GEN" the count is split off, GEN is read, and `rest` is set back
  // to the count.
  if (const auto countWord = NextWord(rest)) {
    members = ParseEpoch(rest);
    if (!members) return std::nullopt;
    rest = *countWord;
  }
  const auto count = ParseDecimal(rest);
  if (!epoch || !newest || !count || *count > kMaxHistoryEntries) return std::nullopt;
  return HistoryHeader{*epoch, *newest, static_cast<std::size_t>(*count), members};
}

void AppendHistoryEntryLine(std::uint64_t seq, std::string_view text, std::string& out) {
  // The text goes last, so it may hold blanks: the parsers stop splitting once they reach it.
  out.append(std::to_string(seq)).append(" ").append(text).append("\r\n");
}

void AppendTimedEntryLine(std::uint64_t seq, std::int64_t time, std::string_view text,
                          std::string& out) {
  out.append(std::to_string(seq)).append(" ");
  // Zero and negative times are both written as "-".
  out.append(time > 0 ? std::to_string(time) : std::string("-")).append(" ");
  out.append(text).append("\r\n");
}

// Takes the line without its CR LF, which would otherwise stay in the text. "7 Ann:>> hi" is
// refused, as "Ann:>>" is no time, so the caller must pick the parser that fits the poll it sent.
std::optional<HistoryEntry> ParseTimedEntry(std::string_view line) {
  const auto seqWord = NextWord(line);
  const auto timeWord = seqWord ? NextWord(line) : std::nullopt;
  if (!timeWord) return std::nullopt;
  const auto seq = ParseDecimal(*seqWord);
  if (!seq || *seq == 0) return std::nullopt;
  std::optional<std::int64_t> time;
  if (*timeWord != "-") {
    const auto seconds = ParseDecimal(*timeWord);
    // Zero is refused because an unknown time is told as "-"; the upper bound keeps the cast to a
    // signed number from overflowing.
    if (!seconds || *seconds == 0 || *seconds > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    time = static_cast<std::int64_t>(*seconds);
  }
  return HistoryEntry{*seq, std::string(line), time};
}

std::optional<HistoryEntry> ParseHistoryEntry(std::string_view line) {
  const auto seqWord = NextWord(line);
  // The blank is required even before an empty text: "7 " is an entry, "7" is not.
  if (!seqWord) return std::nullopt;
  const auto seq = ParseDecimal(*seqWord);
  if (!seq || *seq == 0) return std::nullopt;
  return HistoryEntry{*seq, std::string(line), std::nullopt};
}

std::optional<std::uint64_t> ParseDecimal(std::string_view digits) {
  // The largest 64-bit value has 20 digits. Leading zeros are accepted within that length.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a final 5 still fits, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string FormatEpoch(std::uint64_t epoch) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(16, '0');
  // Fills from the right, four bits a digit: 0x1f puts "f" at index 15 and "1" at 14, and the
  // zeros before them stay, giving the fixed width ParseEpoch demands.
  for (int i = 15; i >= 0; --i, epoch >>= 4) hex[static_cast<std::size_t>(i)] = kHex[epoch & 15];
  return hex;
}

std::optional<std::uint64_t> ParseEpoch(std::string_view hex) {
  if (hex.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      // Only lower case is taken, so each value has a single spelling.
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Sixteen digits of four bits fill the 64 exactly, so the length check above is what keeps
    // bits from being shifted out.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace zorim
