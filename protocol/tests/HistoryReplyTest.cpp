// HistoryReplyTest.cpp: history replies read line by line and whole; a member list's reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HistoryReply.h"

namespace zorim {
namespace {

// Each case's lines go in one at a time; `progress` is what each one leaves.
TEST(HistoryReplyTest, ReadsAReplyLineByLine) {
  using P = HistoryReplyReader::Progress;
  const std::string header2 = HistoryHeaderLine({0xab, 9, 2, std::nullopt});
  const struct {
    const char* what;
    bool timed;
    std::vector<std::string> lines;
    std::vector<P> progress;
    std::vector<std::uint64_t> seqs;  // of a history reply
  } cases[] = {
      {"two entries",
       false,
       {header2, "8 Ann:>> a", "9 Bob:>> b"},
       {P::More, P::More, P::Whole},
       {8, 9}},
      {"nothing new", false, {HistoryHeaderLine({0xab, 9, 0, std::nullopt})}, {P::Whole}, {}},
      {"timed",
       true,
       {header2, "8 1700000000 Ann:>> a", "9 - Bob:>> b"},
       {P::More, P::More, P::Whole},
       {8, 9}},
      {"an entry without its time", true, {header2, "8 Ann:>> a"}, {P::More, P::Bad}, {}},
      {"an entry that is none", false, {header2, "x Ann:>> a"}, {P::More, P::Bad}, {}},
      {"a line after the whole",
       false,
       {HistoryHeaderLine({1, 0, 0, std::nullopt}), "1 a"},
       {P::Whole, P::Bad},
       {}},
      {"a plain server's reply", false, {"Ann:>> hi"}, {P::Whole}, {}},
  };
  for (const auto& c : cases) {
    HistoryReplyReader reader(c.timed);
    std::vector<P> progress;
    for (const std::string& line : c.lines) progress.push_back(reader.Take(line));
    EXPECT_EQ(progress, c.progress) << c.what;
    if (c.progress.back() != P::Whole) continue;
    const bool plain = ParseHistoryHeader(c.lines.front()) == std::nullopt;
    ASSERT_EQ(reader.History().has_value(), !plain) << c.what;
    if (plain) {
      EXPECT_EQ(reader.Plain(), c.lines.front()) << c.what;
      continue;
    }
    std::vector<std::uint64_t> seqs;
    for (const HistoryEntry& entry : reader.History()->entries) seqs.push_back(entry.seq);
    EXPECT_EQ(seqs, c.seqs) << c.what;
  }
}

TEST(HistoryReplyTest, AWholeReplyIsExactlyOne) {
  const std::string header = HistoryHeaderLine({0xab, 2, 1, 0x7}) + "\r\n";
  EXPECT_EQ(ReadHistoryReply(header + "2 Ann:>> a\r\n")->header.members, 0x7u);
  EXPECT_EQ(ReadHistoryReply(header + "2 1700000000 a\r\n", true)->entries[0].time, 1700000000);
  for (const std::string& bytes : {header, header + "2 a\r\n3 b\r\n", header + "2 a",
                                   std::string("Ann:>> a\r\n"), std::string()}) {
    EXPECT_FALSE(ReadHistoryReply(bytes)) << bytes;
  }
}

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
