// Cp1251Test.cpp: the conversion against the system's own converter, and its "?" rule.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "Cp1251.h"

namespace zorim {
namespace {

// What glibc's iconv makes of one Windows-1251 byte, or "" where it has no character.
std::string IconvToUtf8(char byte) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {byte};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  std::size_t inLeft = 1;
  std::size_t outLeft = sizeof out;
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "";
  return std::string(out, outPtr);
}

TEST(Cp1251Test, EveryByteAsTheSystemReadsItAndBack) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string expected = IconvToUtf8(static_cast<char>(byte));
    SCOPED_TRACE(byte);
    if (expected.empty()) {  // 0x98
      EXPECT_EQ(Cp1251ToUtf8(one), "\xEF\xBF\xBD");
      continue;
    }
    EXPECT_EQ(Cp1251ToUtf8(one), expected);
    EXPECT_EQ(Utf8ToCp1251(expected), one);
    EXPECT_EQ(Utf8ToCp1251Exact(expected), one);
  }
}

TEST(Cp1251Test, WhatWindows1251CannotHold) {
  struct Case {
    std::string utf8;
    std::string lossy;
    bool exact;
  };
  const Case cases[] = {
      {"Привет, Ёж!", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6!", true},
      {"日本", "??", false},
      {"a\U0001F600b", "a?b", false},  // four bytes in UTF-8, one "?"
      {"\xE2\x80\xAE"
       "evil",
       "?evil", false},  // right-to-left override
      {"\xEF\xBF\xBD", "?", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.lossy);
    EXPECT_EQ(Utf8ToCp1251Exact(c.utf8).has_value(), c.exact);
  }
}

}  // namespace
}  // namespace zorim
