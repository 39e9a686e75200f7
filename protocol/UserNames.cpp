// UserNames.cpp: the rules on a user name's bytes.
#include "UserNames.h"

namespace zorim {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Bytes of Windows-1251 that show nothing, or look like a plain space: the no-break space,
// the soft hyphen, and the one byte the code page leaves unassigned.
bool Invisible(unsigned char c) { return c == 0xA0 || c == 0xAD || c == 0x98; }

}  // namespace

std::string TrimUserName(std::string_view cp1251) {
  while (!cp1251.empty() && Blank(cp1251.front())) cp1251.remove_prefix(1);
  while (!cp1251.empty() && Blank(cp1251.back())) cp1251.remove_suffix(1);
  return std::string(cp1251);
}

std::optional<std::string> UserNameProblem(std::string_view cp1251) {
  if (cp1251.empty()) return "Введите имя.";
  if (cp1251.find('+') != std::string_view::npos) return "Имя не может содержать знак «+».";
  for (const char c : cp1251) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "В имени не может быть управляющих знаков.";
    if (Invisible(byte)) {
      return "В имени есть невидимый знак или пробел, похожий на обычный: наберите имя заново.";
    }
  }
  if (cp1251.size() > kMaxUserName) {
    return "Имя длиннее " + std::to_string(kMaxUserName) + " знаков.";
  }
  return std::nullopt;
}

}  // namespace zorim
