// LineFraming.h: splits a byte stream into lines the way both programs read them.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorim {

// Longest request line the server takes, counted before the LF (a CR before it included).
inline constexpr std::size_t kMaxRequestLine = 16384;
// Longest reply line the client takes, counted the same way.
inline constexpr std::size_t kMaxReplyLine = 32768;

// Raised when a line grows past its limit before its LF arrives.
class LineTooLong : public std::runtime_error {
 public:
  LineTooLong() : std::runtime_error("line longer than the limit") {}
};

// Removes one CR directly at the end (the LF is already gone); any other CR stays.
std::string_view StripLineEnd(std::string_view line);

// Appends the line end every sent line carries.
std::string WithLineEnd(std::string_view line);

// Takes the first complete line out of `buffer`, without its LF and the one CR before it.
// Gives nothing while no LF has arrived. Throws LineTooLong when more than `limit` bytes
// stand before the LF, or when `limit` bytes have arrived without one.
std::optional<std::string> TakeLine(std::string& buffer, std::size_t limit);

// The first complete line of `buffer` as TakeLine gives it, without taking it out.
std::optional<std::string_view> PeekLine(std::string_view buffer, std::size_t limit);

}  // namespace zorim
