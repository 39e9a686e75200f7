// TextFile.cpp: line and count reading of the room files.
#include "TextFile.h"

#include <charconv>

namespace zorim {
namespace {

constexpr char kEndOfData = 26;
constexpr std::size_t kMaxCountToken = 32;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view UpToEndOfData(std::string_view data) {
  const std::size_t end = data.find(kEndOfData);
  return end == std::string_view::npos ? data : data.substr(0, end);
}

}  // namespace

LineReader::LineReader(std::string_view data) : data_(UpToEndOfData(data)) {}

std::string LineReader::Next() {
  std::string line;
  while (pos_ < data_.size()) {
    const char c = data_[pos_++];
    if (c == '\n') break;
    // A CR either precedes the LF that ends the line or stands alone: dropped both ways.
    if (c != '\r') line.push_back(c);
  }
  return line;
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
  if (pos == data.size()) return 0;
  std::size_t end = pos;
  while (end < data.size() && end - pos < kMaxCountToken && !IsBlank(data[end])) ++end;
  std::string_view token = data.substr(pos, end - pos);
  if (token.front() == '+') {
    token.remove_prefix(1);
    if (token.empty() || token.front() == '-') return std::nullopt;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return value;
}

std::string FormatCount(long long count) { return std::to_string(count); }

}  // namespace zorim
