// JoinReplyTest.cpp: a join reply is read whole or not at all.
#include <gtest/gtest.h>

#include "JoinReply.h"

namespace zorim {
namespace {

TEST(JoinReplyTest, AJoinIsTakenOnlyWhenItsReplyIsWhole) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<JoinStatus> status;  // nothing: not whole
    std::vector<std::string> names = {};
  } cases[] = {
      {"joined", "Y\r\n2\r\nann\r\nbob\r\n", JoinStatus::Joined, {"ann", "bob"}},
      {"as moderator", "YP\r\n1\r\nbob\r\n", JoinStatus::JoinedAsModerator, {"bob"}},
      {"taken", "N\r\n", JoinStatus::Taken},
      {"taken, with the moderator mark", "NP\r\n", JoinStatus::Taken},
      {"the list ends at byte 26",
       "Y\r\n1\r\nbob\r\n\x1Azh 1 2 0\r\n",
       JoinStatus::Joined,
       {"bob"}},
      {"cut after the status", "Y\r\n", std::nullopt},
      {"cut inside the status", "Y", std::nullopt},
      {"cut after the count", "Y\r\n2\r\n", std::nullopt},
      {"cut inside the list", "Y\r\n2\r\nann\r\nbo", std::nullopt},
      {"a list without the name that joined", "Y\r\n1\r\nann\r\n", std::nullopt},
      {"a count that is no number", "Y\r\nx\r\nbob\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"an empty status line", "\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<JoinAnswer> reply = ReadJoinReply(c.bytes, "bob");
    EXPECT_EQ(reply.has_value(), c.status.has_value()) << c.what;
    if (!reply || !c.status) continue;
    EXPECT_EQ(reply->status, *c.status) << c.what;
    EXPECT_EQ(reply->names, c.names) << c.what;
  }
}

}  // namespace
}  // namespace zorim
