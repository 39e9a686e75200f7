// TerminalText.h: room and user names between the files' Windows-1251 and the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// The character set of the operator's terminal, from the locale (LC_CTYPE). The plain C
// locale says ASCII, which cannot show a Cyrillic name at all; UTF-8 stands in for it, as
// on nearly every terminal today.
std::string TerminalCharset();

// A Windows-1251 name as `charset` writes it; a character that `charset` lacks shows as '?'.
std::string ToTerminal(std::string_view cp1251, const std::string& charset);

// A name typed in `charset` as the files hold it; nothing when it is not valid text in
// `charset` or has a character that Windows-1251 lacks.
std::optional<std::string> FromTerminal(std::string_view text, const std::string& charset);

}  // namespace zorim
