// HistoryReplyTest.cpp: a member list's reply read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HistoryReply.h"

namespace zorim {
namespace {

TEST(HistoryReplyTest, AMemberListIsWholeOrNothing) {
  const std::string header = MembersHeaderLine(0x1f, 2) + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::vector<std::string>> names;
  } cases[] = {
      {"two names", header + "ann\r\nbob\r\n", std::vector<std::string>{"ann", "bob"}},
      {"an empty line is an empty name", MembersHeaderLine(1, 2) + "\r\n\r\nbob\r\n",
       std::vector<std::string>{"", "bob"}},
      {"none", MembersHeaderLine(1, 0) + "\r\n", std::vector<std::string>{}},
      {"cut short", header + "ann\r\n", std::nullopt},
      {"cut inside a line", header + "ann\r\nbo", std::nullopt},
      {"a name too many", header + "ann\r\nbob\r\neve\r\n", std::nullopt},
      {"a plain poll's reply", "ann:>> hi\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<MemberListReply> reply = ReadMembersReply(c.bytes);
    ASSERT_EQ(reply.has_value(), c.names.has_value()) << c.what;
    if (reply) {
      EXPECT_EQ(reply->names, *c.names) << c.what;
    }
  }
  EXPECT_EQ(ReadMembersReply(header + "ann\r\nbob\r\n")->generation, 0x1fu);
}

}  // namespace
}  // namespace zorim
