// FieldsTest.cpp: field parsing and the file-name rules.
#include <gtest/gtest.h>

#include <string>

#include "Fields.h"

namespace zorim {
namespace {

using Fields = std::vector<std::string>;

TEST(FieldsTest, ParsesClosedFields) {
  auto join = ParseFields("+a.nms+a.dlg+ann+secret+", 2, 4);
  EXPECT_EQ(join.fields, (Fields{"a.nms", "a.dlg", "ann", "secret"}));
  EXPECT_EQ(join.rest, 24u);

  auto post = ParseFields("a.nms+a.dlg+Ann:>> 1+1=2", 1, 2);
  EXPECT_EQ(post.fields, (Fields{"a.nms", "a.dlg"}));
  EXPECT_EQ(std::string("a.nms+a.dlg+Ann:>> 1+1=2").substr(post.rest), "Ann:>> 1+1=2");

  auto empties = ParseFields("?++", 2, 2);
  EXPECT_EQ(empties.fields, (Fields{"", ""}));
}

TEST(FieldsTest, UnclosedFieldFails) {
  struct Case {
    const char* line;
    std::size_t start, count;
  } cases[] = {
      {"?a.nms+a.dlg", 2, 2}, {"?a.nms", 2, 2}, {"?", 2, 2}, {"-a+b+ann", 2, 3}, {"abc", 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(ParseFields(c.line, c.start, c.count), MalformedRequest) << c.line;
  }
}

TEST(FieldsTest, FileNameRules) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"r.nms\0"sv, false},  // would name the same file as "r.nms" and its list
      {"\0x.dlg"sv, false}, {"AllInZorim.nms", true},
      {"a", true},          {"...", true},
      {"", false},          {".", false},
      {"..", false},        {"../x", false},
      {"a/b", false},       {"a\\b", false},
      {"/etc", false},      {"x y.dlg", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
    if (c.valid) {
      EXPECT_NO_THROW(RequireFileName(c.name));
    } else {
      EXPECT_THROW(RequireFileName(c.name), MalformedRequest) << c.name;
    }
  }
}

TEST(FieldsTest, RoomNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Kitchen", true},   {"Kitchen?", true}, {"a-b", true},       {"Кухня", true},
      {" a b ", true},     {"...", true},      {"?Kitchen", false}, {"-Kitchen", false},
      {"+Kitchen", false}, {"a+b", false},     {"a/b", false},      {"a\\b", false},
      {".", false},        {"..", false},      {"", false},         {std::string("a\0b", 3), false},
      {"a\x1A", false},    {"a\rb", false},    {"a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidRoomName(c.name), c.valid) << testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace zorim
