// SessionLinesTest.cpp: the session lines read back as written, and lines that are none.
#include "SessionLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorim {
namespace {

const std::string kToken(32, 'a');

TEST(SessionLinesTest, LinesReadBackAsWritten) {
  const auto claim = ParseSessionLine(ClaimLine("+R.nms+R.dlg+Анна++"));
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->kind, SessionLineKind::Claim);
  EXPECT_EQ(claim->line, "+R.nms+R.dlg+Анна++");

  const auto post = ParseSessionLine(AsLine(kToken, 12, "R.nms+R.dlg+Анна:>> a b"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->kind, SessionLineKind::As);
  EXPECT_EQ(post->token, kToken);
  EXPECT_EQ(post->id, 12u);
  EXPECT_EQ(post->line, "R.nms+R.dlg+Анна:>> a b");

  const auto poll = ParseSessionLine(AsLine(kToken, std::nullopt, "?R.nms+R.dlg+\x1A" "after 3 wait"));
  ASSERT_TRUE(poll);
  EXPECT_FALSE(poll->id);
  EXPECT_EQ(poll->line, "?R.nms+R.dlg+\x1A" "after 3 wait");

  const auto leave = ParseSessionLine(OperatorLine("key", "-R.nms+R.dlg+Анна+"));
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->kind, SessionLineKind::Operator);
  EXPECT_EQ(leave->token, "key");
  EXPECT_EQ(leave->line, "-R.nms+R.dlg+Анна+");
}

TEST(SessionLinesTest, OtherLinesAreNone) {
  for (const std::string& line : std::vector<std::string>
       {"R.nms+R.dlg+Анна:>> hi", "\x1A" "as", "\x1A" "as " + kToken, "\x1A" "as  line",
        "\x1A" "as " + kToken + " id x line", "\x1A" "as " + kToken + " id 1", "\x1A" "claimX",
        "\x1A" "operator key", std::string("?zorim-history+.+")}) {
    EXPECT_FALSE(ParseSessionLine(line)) << line;
  }
}

TEST(SessionLinesTest, Replies) {
  for (const SessionAnswer answer : {SessionAnswer::Unknown, SessionAnswer::Removed,
                                     SessionAnswer::Taken, SessionAnswer::Back}) {
    EXPECT_EQ(ParseSessionReply(SessionReplyLine(answer))->answer, answer);
  }
  const auto token = ParseSessionReply(SessionReplyLine(SessionAnswer::Token, kToken));
  EXPECT_EQ(token->answer, SessionAnswer::Token);
  EXPECT_EQ(token->token, kToken);
  EXPECT_FALSE(ParseSessionReply("\x1Azs ABC"));
  EXPECT_FALSE(ParseSessionReply("Y"));

  const WhoReply who{"R.nms", "R.dlg", "Анна Петровна", true};
  const auto read = ParseWhoReply(WhoReplyLine(who));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->membersFile, "R.nms");
  EXPECT_EQ(read->dialogFile, "R.dlg");
  EXPECT_EQ(read->userName, "Анна Петровна");
  EXPECT_TRUE(read->moderator);
  EXPECT_FALSE(ParseWhoReply("\x1Azw R.nms+R.dlg+x+?"));
}

}  // namespace
}  // namespace zorim
