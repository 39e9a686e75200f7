// UserNames.h: which user names a join may carry, the same for the desktop and the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// The longest user name, in characters (Windows-1251 has a byte for each).
inline constexpr std::size_t kMaxUserName = 64;

// A name as it is joined: blanks (spaces and tabs) at both ends taken off, so that «Анна »
// is «Анна».
std::string TrimUserName(std::string_view cp1251);

// Why a user name (Windows-1251, trimmed) cannot be used, in Russian (UTF-8), or nothing.
// Besides what the wire cannot carry (a "+", a control character), it refuses what would
// let one name pass for another: an invisible character (a soft hyphen, a byte Windows-1251
// leaves unassigned) or a space that looks like a plain one (no-break space); and a name
// longer than kMaxUserName, which would flood every list. What the name holds beyond
// Windows-1251 each program finds first, as it converts the name.
std::optional<std::string> UserNameProblem(std::string_view cp1251);

}  // namespace zorim
