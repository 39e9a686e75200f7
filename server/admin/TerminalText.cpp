// TerminalText.cpp: iconv both ways, one character at a time where it fails.
#include "TerminalText.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>

namespace zorim {
namespace {

// Both directions run through Converter, which owns one iconv descriptor and feeds the text
// through a small buffer until the input is used up. The callers differ in what a bad byte means:
// ToTerminal puts in '?' and goes on, while FromTerminal gives up, since its result has to be
// exact.
constexpr const char* kFileCharset = "CP1251";

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `text`; on a byte that cannot be converted, calls `onBad` with the
  // output so far and skips one byte, or gives false when `onBad` is empty.
  template <typename OnBad>
  bool Convert(std::string_view text, std::string& result, OnBad onBad) {
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[256];
    while (true) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t done = ::iconv(cd_, inLeft ? &in : nullptr, &inLeft, &out, &outLeft);
      // Appended before the error is looked at, so what was converted ahead of a bad byte stays
      // ahead of its '?'.
      result.append(buffer, out - buffer);
      if (done != static_cast<std::size_t>(-1)) {
        if (inLeft == 0) return true;
        continue;
      }
      // The buffer is full, not the text bad: `in` and `inLeft` have moved on, and the next pass
      // continues from there.
      if (errno == E2BIG) continue;
      if (!onBad(result)) return false;
      ++in;
      --inLeft;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (inLeft == 0) return true;
    }
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string TerminalCharset() {
  std::setlocale(LC_CTYPE, "");
  // CODESET describes the environment's locale only after the setlocale call above; a program
  // starts in the C locale.
  const std::string codeset = ::nl_langinfo(CODESET);
  return codeset == "ANSI_X3.4-1968" || codeset.empty() ? "UTF-8" : codeset;
}

std::string ToTerminal(std::string_view cp1251, const std::string& charset) {
  Converter converter(charset, kFileCharset);
  // With no conversion to the terminal's charset, the name is shown as its raw bytes.
  if (!converter.Usable()) return std::string(cp1251);
  std::string result;
  converter.Convert(cp1251, result, [](std::string& sofar) {
    sofar += '?';
    return true;
  });
  return result;
}

std::optional<std::string> FromTerminal(std::string_view text, const std::string& charset) {
  Converter converter(kFileCharset, charset);
  if (!converter.Usable()) return std::nullopt;
  std::string result;
  if (!converter.Convert(text, result, [](std::string&) { return false; })) return std::nullopt;
  return result;
}

}  // namespace zorim
