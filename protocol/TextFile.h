// TextFile.h: the text-file rules of both programs' files, on bytes already read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorim {

// Reads lines from a file's bytes: a line ends at LF (a CR before it goes with it), a CR
// not followed by LF is dropped, and a byte 26 ends the data.
class LineReader {
 public:
  explicit LineReader(std::string_view data);

  bool AtEnd() const { return pos_ >= data_.size(); }
  // The next line; an empty line once the end is reached, as often as asked.
  std::string Next();

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Whether sending every line of a file's bytes, read as LineReader reads them, each with
// CR LF, gives those bytes back unchanged: no byte 26, every CR right before an LF, every LF
// right after a CR, and a line end at the end (or no bytes at all).
bool FramedAsSent(std::string_view data);

// Whether a line of a file's bytes, read as LineReader reads them, equals `line`.
bool ContainsLine(std::string_view data, std::string_view line);

// Every line of a file's bytes, read as LineReader reads them.
std::vector<std::string> ReadAllLines(std::string_view data);

// The first integer of a count file's bytes: blanks (bytes up to 32) skipped, then up to
// 32 bytes up to the next blank, taken as an optional sign and decimal digits. Nothing
// but blanks reads as 0. Gives nothing when the text is not a 32-bit signed integer.
std::optional<int> ParseCount(std::string_view data);

// A count as the files hold it: plain decimal, "-" before a negative value.
std::string FormatCount(long long count);

}  // namespace zorim
