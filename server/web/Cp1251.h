// Cp1251.h: between the rooms' Windows-1251 and the browser's UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// Every byte has a character, but for 0x98, which has none: it becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);
// `utf8` must be valid UTF-8 (the JSON reader has checked it). A character Windows-1251
// cannot hold becomes "?", as the desktop client does it.
std::string Utf8ToCp1251(std::string_view utf8);
// The same, or nothing when some character has no Windows-1251 byte: for names, where a
// "?" would make another user's name.
std::optional<std::string> Utf8ToCp1251Exact(std::string_view utf8);

}  // namespace zorim
