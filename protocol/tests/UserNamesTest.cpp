// UserNamesTest.cpp: the user names a join may carry.
#include <gtest/gtest.h>

#include <string>

#include "UserNames.h"

namespace zorim {
namespace {

// Feeds byte strings to TrimUserName and UserNameProblem and checks what comes back. The first
// test covers blanks at the ends of a typed name, the second which names are refused and with
// which message. The two meet at \xA0: trimming leaves that byte in place, and the second test
// expects a name holding it to be refused.
TEST(UserNamesTest, TrimsBlanksAtBothEndsOnly) {
  const struct {
    std::string typed, joined;
  } cases[] = {
      {"Anna", "Anna"},   {" Anna ", "Anna"},     {"\tAnna\t ", "Anna"},
      {"A nna", "A nna"}, {"   ", ""},            {"Anna\xA0", "Anna\xA0"},  // not a blank
  };
  for (const auto& c : cases) EXPECT_EQ(TrimUserName(c.typed), c.joined) << c.typed;
}

// Names in Windows-1251: "\xC0\xED\xED\xE0" is «Анна».
TEST(UserNamesTest, RefusesWhatTheWireCannotCarryAndWhatPassesForAnotherName) {
  const struct {
    std::string name;
    const char* problem;  // nullptr: a good name
  } cases[] = {
      {"\xC0\xED\xED\xE0", nullptr},
      {"Anna Maria", nullptr},
      {std::string(64, 'a'), nullptr},
      {"", "Введите имя."},
      {"Eve+Bob", "Имя не может содержать знак «+»."},
      {"Eve\rBob", "В имени не может быть управляющих знаков."},
      {"Eve\x7F", "В имени не может быть управляющих знаков."},
      {"\xC0\xED\xED\xE0\xA0", "В имени есть невидимый знак или пробел, похожий на обычный: "
                               "наберите имя заново."},
      {"\xC0\xED\xAD\xED\xE0", "В имени есть невидимый знак или пробел, похожий на обычный: "
                               "наберите имя заново."},
      {"An\x98na", "В имени есть невидимый знак или пробел, похожий на обычный: "
                   "наберите имя заново."},
      {std::string(65, 'a'), "Имя длиннее 64 знаков."},
      {std::string(20000, 'a'), "Имя длиннее 64 знаков."},
  };
  // The length limit is pinned from both sides: 64 letters pass, 65 are refused.
  for (const auto& c : cases) {
    const std::optional<std::string> problem = UserNameProblem(c.name);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.name << ": " << *problem;
    } else {
      // With value_or, a bad name that is wrongly accepted shows up as "(none)" against the
      // expected message, with no read of an empty optional. The cut to 20 bytes keeps the
      // 20000-letter name out of the test output.
      EXPECT_EQ(problem.value_or("(none)"), c.problem) << c.name.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace zorim
