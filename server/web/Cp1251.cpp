// Cp1251.cpp: the upper half of Windows-1251, and a UTF-8 reader for text already checked.
#include "Cp1251.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace zorim {
namespace {

// Bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char32_t, 64> kUpper = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

// Bytes below 0x80 are ASCII and stand for themselves, the next 64 come from the table, and the
// rest are computed: 0xE0 gives 0x0410 + 0x20 = U+0430. Byte 0x98 has no character and gives
// U+FFFD.
char32_t Decode(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xC0) return kUpper[byte - 0x80];
  return 0x0410 + (byte - 0xC0);
}

// The reverse of Decode, built from it on first use so that the two directions cannot disagree. A
// local static is initialised once even when several threads arrive together. ASCII is not in the
// table; Encode deals with it before looking here.
const std::unordered_map<char32_t, char>& Encoder() {
  static const std::unordered_map<char32_t, char> table = [] {
    std::unordered_map<char32_t, char> built;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char32_t c = Decode(static_cast<unsigned char>(byte));
      // Leaving 0x98 out means that U+FFFD in a text counts as having no byte, instead of turning
      // into 0x98.
      if (c != 0xFFFD) built.emplace(c, static_cast<char>(byte));
    }
    return built;
  }();
  return table;
}

// Three bytes are enough because Decode gives nothing above U+FFFF. U+0430 becomes D0 B0, and
// U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Calls `take` with each character's byte, or with nothing where Windows-1251 has none.
template <typename Take>
void Encode(std::string_view utf8, Take take) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length, which relies on the text being valid UTF-8: a stray
    // continuation byte would be taken for the start of a pair.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The second condition keeps a character cut off at the end from being read past the text.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (c < 0x80) {
      take(std::optional<char>(static_cast<char>(c)));
      continue;
    }
    const auto& table = Encoder();
    const auto found = table.find(c);
    // Four-byte characters are decoded in full as well, but the table has none of them, so they
    // always give nothing.
    take(found == table.end() ? std::nullopt : std::optional<char>(found->second));
  }
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  // Two bytes per character cover Cyrillic; a text with many three-byte signs just makes the
  // string grow.
  out.reserve(cp1251.size() * 2);
  for (const char byte : cp1251) AppendUtf8(Decode(static_cast<unsigned char>(byte)), out);
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // One "?" replaces a whole character, however many UTF-8 bytes it had.
  Encode(utf8, [&out](std::optional<char> byte) { out += byte.value_or('?'); });
  return out;
}

std::optional<std::string> Utf8ToCp1251Exact(std::string_view utf8) {
  std::string out;
  // Tells a missing character from a real "?" in the text. A single one makes the whole result
  // empty, so the caller never gets a partial conversion.
  bool whole = true;
  Encode(utf8, [&](std::optional<char> byte) {
    if (byte) {
      out += *byte;
    } else {
      whole = false;
    }
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace zorim
