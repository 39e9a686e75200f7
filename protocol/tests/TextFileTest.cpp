// TextFileTest.cpp: line reading and count parsing on byte-exact fixtures.
#include <gtest/gtest.h>

#include <vector>

#include "TextFile.h"

namespace zorim {
namespace {

TEST(TextFileTest, ReadsLines) {
  using L = std::vector<std::string>;
  struct Case {
    std::string data;
    L lines;
  } cases[] = {
      {"", {}},
      {"ann", {"ann"}},
      {"ann\r\nbob\r\n", {"ann", "bob"}},
      {"ann\nbob", {"ann", "bob"}},
      {"a\rnn\r\n", {"ann"}},  // a lone CR is dropped
      {"ann\r", {"ann"}},
      {"\r\n\r\n", {"", ""}},
      {"ann\r\n\x1a"
       "bob\r\n",
       {"ann"}},  // byte 26 ends the data
      {"\x1a", {}},
      {"an\x1an", {"an"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAllLines(c.data), c.lines) << c.data;
}

TEST(TextFileTest, ReadingAtTheEndGivesEmptyLines) {
  LineReader reader("x");
  EXPECT_EQ(reader.Next(), "x");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Next(), "");
  EXPECT_EQ(reader.Next(), "");
}

TEST(TextFileTest, ParsesCounts) {
  struct Case {
    std::string data;
    std::optional<int> count;
  } cases[] = {
      {"2", 2},
      {"3\r\n", 3},
      {"", 0},
      {" \t\r\n", 0},
      {"\x1a"
       "5",
       0},
      {"  -7 junk", -7},
      {"+4", 4},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648},
      {"2147483648", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1\x1a"
       "2",
       1},
      // Only 32 bytes make the token: 32 zeros read as 0, the digit after them is left.
      {std::string(32, '0') + "7", 0},
      {std::string(31, '0') + "7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCount(c.data), c.count) << c.data;
}

TEST(TextFileTest, FormatsCounts) {
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(-3), "-3");
  EXPECT_EQ(FormatCount(42), "42");
}

TEST(TextFileTest, FramedAsSent) {
  struct Case {
    std::string data;
    bool framed;
  } cases[] = {
      {"", true},        {"a\r\nb\r\n", true}, {"\r\n", true},       {"a\nb\r\n", false},
      {"a\r\nb", false}, {"a\rb\r\n", false},  {"a\r\n\x1a", false}, {"a\r\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FramedAsSent(c.data), c.framed) << c.data;
    // Framed means: the lines read back and sent with CR LF give the same bytes.
    std::string sent;
    bool hasB = false;
    for (const std::string& line : ReadAllLines(c.data)) {
      sent += line + "\r\n";
      hasB = hasB || line == "b";
    }
    if (c.framed) {
      EXPECT_EQ(sent, c.data);
    }
    EXPECT_EQ(ContainsLine(c.data, "b"), hasB) << c.data;
  }
}

}  // namespace
}  // namespace zorim
