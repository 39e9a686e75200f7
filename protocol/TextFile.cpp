// TextFile.cpp: line and count reading of the room files.
#include "TextFile.h"

#include <charconv>

namespace zorim {
namespace {

constexpr char kEndOfData = 26;
constexpr std::size_t kMaxCountToken = 32;

// The cast matters where char is signed: bytes from 128 up would be negative there and count as
// blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view UpToEndOfData(std::string_view data) {
  const std::size_t end = data.find(kEndOfData);
  return end == std::string_view::npos ? data : data.substr(0, end);
}

}  // namespace

// Cutting at byte 26 once, here, lets Next work with the size alone.
LineReader::LineReader(std::string_view data) : data_(UpToEndOfData(data)) {}

std::string LineReader::Next() {
  // An empty line gives the same empty string, so callers ask AtEnd to tell the two apart.
  if (pos_ >= data_.size()) return {};
  const std::size_t lf = data_.find('\n', pos_);
  const std::size_t end = lf == std::string_view::npos ? data_.size() : lf;
  const std::string_view part = data_.substr(pos_, end - pos_);
  // Stepping past the LF means a final LF adds no extra empty line: "a\n" is one line, and so is
  // "a".
  pos_ = lf == std::string_view::npos ? data_.size() : lf + 1;
  // A CR either precedes the LF that ends the line or stands alone: dropped both ways.
  if (part.find('\r') == std::string_view::npos) return std::string(part);
  std::string line;
  line.reserve(part.size());
  for (const char c : part) {
    if (c != '\r') line.push_back(c);
  }
  return line;
}

// True when CR and LF occur only as pairs, the data ends with one or is empty, and no byte 26 is
// in it. ContainsLine relies on this for its quick path.
bool FramedAsSent(std::string_view data) {
  if (data.find(kEndOfData) != std::string_view::npos) return false;
  if (!data.empty() && data.back() != '\n') return false;
  for (std::size_t cr = data.find('\r'); cr != std::string_view::npos;
       cr = data.find('\r', cr + 1)) {
    if (cr + 1 == data.size() || data[cr + 1] != '\n') return false;
  }
  for (std::size_t lf = data.find('\n'); lf != std::string_view::npos;
       lf = data.find('\n', lf + 1)) {
    if (lf == 0 || data[lf - 1] != '\r') return false;
  }
  return true;
}

bool ContainsLine(std::string_view data, std::string_view line) {
  if (line.find('\r') == std::string_view::npos && FramedAsSent(data)) {
    // Lines as written: compare each in place, without copying a long list line by line.
    for (std::size_t pos = 0; pos < data.size();) {
      // The framing check guarantees a CR here with its LF right after, so cr + 2 is the next
      // line's start: in "ab\r\nc\r\n" pos goes 0, 4, 7.
      const std::size_t cr = data.find('\r', pos);
      if (data.substr(pos, cr - pos) == line) return true;
      pos = cr + 2;
    }
    return false;
  }
  LineReader reader(data);
  while (!reader.AtEnd()) {
    if (reader.Next() == line) return true;
  }
  return false;
}

std::vector<std::string> ReadAllLines(std::string_view data) {
  std::vector<std::string> lines;
  LineReader reader(data);
  while (!reader.AtEnd()) lines.push_back(reader.Next());
  return lines;
}

std::optional<int> ParseCount(std::string_view data) {
  data = UpToEndOfData(data);
  std::size_t pos = 0;
  while (pos < data.size() && IsBlank(data[pos])) ++pos;
  // Empty or blank data counts as 0, not as an error.
  if (pos == data.size()) return 0;
  // Only the first word is read, so "12 abc" gives 12.
  std::size_t end = pos;
  while (end < data.size() && end - pos < kMaxCountToken && !IsBlank(data[end])) ++end;
  std::string_view token = data.substr(pos, end - pos);
  if (token.front() == '+') {
    token.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand. "+5" gives 5, while
    // "+-5" is refused instead of becoming -5.
    if (token.empty() || token.front() == '-') return std::nullopt;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The number must fill the whole word and fit an int: "12x" and an overflowing value give
  // nothing, while "-3" passes as -3.
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return value;
}

std::string FormatCount(long long count) { return std::to_string(count); }

}  // namespace zorim
