// LineFramingTest.cpp: framing of lines and the line limits.
#include <gtest/gtest.h>

#include "LineFraming.h"

namespace zorim {
namespace {

TEST(LineFramingTest, TakesLinesWithoutTheirEnds) {
  struct Case {
    std::string input;
    std::string line;
    std::string left;
  } cases[] = {
      {"abc\r\nrest", "abc", "rest"},
      {"abc\n", "abc", ""},
      {"a\rb\r\n", "a\rb", ""},  // a CR inside the line stays
      {"ab\r\r\n", "ab\r", ""},  // only one CR before the LF goes
      {"\r\n", "", ""},
      {"\nx\n", "", "x\n"},
  };
  for (Case& c : cases) {
    std::string buffer = c.input;
    auto line = TakeLine(buffer, kMaxRequestLine);
    ASSERT_TRUE(line.has_value()) << c.input;
    EXPECT_EQ(*line, c.line) << c.input;
    EXPECT_EQ(buffer, c.left) << c.input;
  }
}

TEST(LineFramingTest, WaitsForTheLf) {
  std::string buffer = "abc\r";
  EXPECT_FALSE(TakeLine(buffer, kMaxRequestLine).has_value());
  EXPECT_EQ(buffer, "abc\r");
}

TEST(LineFramingTest, LimitCountsTheBytesBeforeTheLf) {
  // 16383 bytes with CR LF are 16384 before the LF: taken. One more byte is not.
  std::string fits(16383, 'x');
  std::string buffer = fits + "\r\n";
  EXPECT_EQ(TakeLine(buffer, kMaxRequestLine), fits);

  std::string over = std::string(16384, 'x') + "\r\n";
  EXPECT_THROW(TakeLine(over, kMaxRequestLine), LineTooLong);

  // The reply limit: 32767 bytes with CR LF pass, 32768 do not.
  std::string reply = std::string(32767, 'y') + "\r\n";
  EXPECT_EQ(TakeLine(reply, kMaxReplyLine)->size(), 32767u);
  std::string longReply = std::string(32768, 'y') + "\r\n";
  EXPECT_THROW(TakeLine(longReply, kMaxReplyLine), LineTooLong);
}

TEST(LineFramingTest, FailsEarlyWhenNoLfCanArriveInTime) {
  std::string partial(kMaxRequestLine, 'x');
  EXPECT_FALSE(TakeLine(partial, kMaxRequestLine).has_value());  // the LF may still come
  partial.push_back('x');
  EXPECT_THROW(TakeLine(partial, kMaxRequestLine), LineTooLong);
}

TEST(LineFramingTest, StripsOneCrAndAddsLineEnds) {
  EXPECT_EQ(StripLineEnd("a\r\r"), "a\r");
  EXPECT_EQ(StripLineEnd("a"), "a");
  EXPECT_EQ(WithLineEnd("hi"), "hi\r\n");
}

}  // namespace
}  // namespace zorim
