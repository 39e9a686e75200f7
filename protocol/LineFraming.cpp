// LineFraming.cpp: line framing shared by the server and the client.
#include "LineFraming.h"

namespace zorim {

std::string_view StripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string WithLineEnd(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line);
  out.append("\r\n");
  return out;
}

std::optional<std::string_view> PeekLine(std::string_view buffer, std::size_t limit) {
  const std::size_t lf = buffer.find('\n');
  if (lf == std::string_view::npos) {
    // Without an LF the line already holds all of the buffer: once that is over the
    // limit no LF can save it.
    if (buffer.size() > limit) throw LineTooLong();
    return std::nullopt;
  }
  if (lf > limit) throw LineTooLong();
  return StripLineEnd(buffer.substr(0, lf));
}

std::optional<std::string> TakeLine(std::string& buffer, std::size_t limit) {
  const std::optional<std::string_view> line = PeekLine(buffer, limit);
  if (!line) return std::nullopt;
  std::string taken(*line);
  buffer.erase(0, buffer.find('\n') + 1);
  return taken;
}

}  // namespace zorim
