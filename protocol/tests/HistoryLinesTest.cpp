// HistoryLinesTest.cpp: the history lines, and which lines are not history lines.
#include <gtest/gtest.h>

#include "HistoryLines.h"

namespace zorim {
namespace {

TEST(HistoryLinesTest, ComposesTheExtendedPollOnThePlainPollLine) {
  const Room room = RoomFiles("");
  EXPECT_EQ(HistoryPollLine(room, 17), PollLine(room) + "\032after 17");
  EXPECT_EQ(HistoryPollLine(room, 0), PollLine(room) + "\032after 0");
  EXPECT_EQ(HistoryPollLine(room, std::nullopt), PollLine(room) + "\032after");
  for (const std::optional<std::uint64_t> after :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
        std::optional<std::uint64_t>{UINT64_MAX}}) {
    const auto parsed = ParseHistoryPoll(HistoryPollLine(room, after));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->membersFile, room.membersFile);
    EXPECT_EQ(parsed->dialogFile, room.dialogFile);
    EXPECT_EQ(parsed->after, after);
  }
}

TEST(HistoryLinesTest, OnlyTheExactTrailerMakesAnExtendedPoll) {
  struct Case {
    const char* line;
    bool history;
  } cases[] = {
      {"?a.nms+a.dlg+\032after 5", true},
      {"?a.nms+a.dlg+\032after", true},
      {"?+.+\032after 0", true},  // the fields are checked later, as a poll checks them
      {"?a.nms+a.dlg+", false},
      {"?a.nms+a.dlg+after 5", false},
      {"?a.nms+a.dlg+\032after ", false},
      {"?a.nms+a.dlg+\032after 5 ", false},
      {"?a.nms+a.dlg+\032after -1", false},
      {"?a.nms+a.dlg+\032after +1", false},
      {"?a.nms+a.dlg+\032after 1x", false},
      {"?a.nms+a.dlg+\032after  1", false},
      {"?a.nms+a.dlg+\032afters", false},
      {"?a.nms+a.dlg+\032after 18446744073709551616", false},  // 2^64
      {"?a.nms+a.dlg+x\032after 5", false},
      {"?a.nms+a.dlg\032after 5", false},  // the dialog field is not closed
      {"a.nms+a.dlg+\032after 5", false},  // a post
      {"+a.nms+a.dlg+\032after 5", false},
      {"?zorim-history+.+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHistoryPoll(c.line).has_value(), c.history) << c.line;
}

// Times and a most, asked between N and " wait" (version 6); each read back, and nothing
// else in their place.
TEST(HistoryLinesTest, TimesAndUptoReadBackAndOnlyInTheirPlace) {
  const Room room = RoomFiles("a");
  const auto timed = ParseHistoryPoll(HistoryPollLine(room, 7, {true, 50}));
  ASSERT_TRUE(timed);
  EXPECT_TRUE(timed->times);
  EXPECT_EQ(timed->upto, 50u);
  EXPECT_EQ(HistoryPollLine(room, 7, {true, 50}), "?a.nms+a.dlg+\032after 7 times upto 50");
  EXPECT_EQ(HistoryPollLine(room, 7), "?a.nms+a.dlg+\032after 7");  // as for older servers
  const auto held = ParseHistoryPoll(HeldPollLine(room, 7, 3, 9, true));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->times && held->wait);
  EXPECT_EQ(held->members, 3u);
  EXPECT_EQ(held->epoch, 9u);
  EXPECT_FALSE(held->upto);
  EXPECT_FALSE(ParseHistoryPoll(HeldPollLine(room, 7))->times);
  for (const char* line :
       {"?a.nms+a.dlg+\032after 7 upto 0", "?a.nms+a.dlg+\032after 7 upto 201",
        "?a.nms+a.dlg+\032after 7 upto x", "?a.nms+a.dlg+\032after 7 upto 5 times",
        "?a.nms+a.dlg+\032after 7 wait times", "?a.nms+a.dlg+\032after 7 timesx",
        "?a.nms+a.dlg+\032after times"}) {
    EXPECT_FALSE(ParseHistoryPoll(line)) << line;
  }
}

TEST(HistoryLinesTest, ATimedEntryCarriesItsTimeOrNone) {
  std::string out;
  AppendTimedEntryLine(4, 1'800'000'000, "ann:>> 12 34", out);
  AppendTimedEntryLine(5, 0, "ann:>> - x", out);
  EXPECT_EQ(out, "4 1800000000 ann:>> 12 34\r\n5 - ann:>> - x\r\n");
  const auto known = ParseTimedEntry("4 1800000000 ann:>> 12 34");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->seq, 4u);
  EXPECT_EQ(known->time, 1'800'000'000);
  EXPECT_EQ(known->text, "ann:>> 12 34");
  const auto unknown = ParseTimedEntry("5 - ann:>> - x");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->time);
  EXPECT_EQ(unknown->text, "ann:>> - x");
  for (const char* line : {"5 ann:>> x", "5 0 x", "5 -1 x", "0 - x", "5 -"}) {
    EXPECT_FALSE(ParseTimedEntry(line)) << line;
  }
}

TEST(HistoryLinesTest, HeldPollIsTheExtendedPollWithWait) {
  const Room room = RoomFiles("a");
  EXPECT_EQ(HeldPollLine(room, 7), PollLine(room) + "\032after 7 wait");
  struct Case {
    const char* line;
    std::optional<std::uint64_t> after;  // nothing: not a history line at all
    bool wait;
    std::optional<std::uint64_t> members = std::nullopt;
    std::optional<std::uint64_t> epoch = std::nullopt;
  } cases[] = {
      {"?a.nms+a.dlg+\032after 7 wait", 7, true},
      {"?a.nms+a.dlg+\032after 0 wait", 0, true},
      {"?a.nms+a.dlg+\032after 7", 7, false},
      {"?a.nms+a.dlg+\032after wait", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait ", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7  wait", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 Wait", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7wait", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait wait", std::nullopt, false},
      // Following the member list too.
      {"?a.nms+a.dlg+\032after 7 wait members 00000000000000ff", 7, true, 0xff},
      {"?a.nms+a.dlg+\032after 7 members 00000000000000ff", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait members 00000000000000f", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait members ", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait members 00000000000000ff ", std::nullopt, false},
      // Naming the EPOCH its client knows, before the list's GEN.
      {"?a.nms+a.dlg+\032after 7 wait epoch 00000000000000e1", 7, true, std::nullopt, 0xe1},
      {"?a.nms+a.dlg+\032after 7 wait epoch 00000000000000e1 members 00000000000000ff", 7, true,
       0xff, 0xe1},
      {"?a.nms+a.dlg+\032after 7 wait members 00000000000000ff epoch 00000000000000e1",
       std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 epoch 00000000000000e1", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait epoch 00000000000000E1", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait epoch e1", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait epoch ", std::nullopt, false},
      {"?a.nms+a.dlg+\032after 7 wait epoch 00000000000000e1 ", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseHistoryPoll(c.line);
    EXPECT_EQ(parsed.has_value(), c.after.has_value()) << c.line;
    if (!parsed || !c.after) continue;
    EXPECT_EQ(parsed->after, c.after) << c.line;
    EXPECT_EQ(parsed->wait, c.wait) << c.line;
    EXPECT_EQ(parsed->members, c.members) << c.line;
    EXPECT_EQ(parsed->epoch, c.epoch) << c.line;
  }
  EXPECT_EQ(HeldPollLine(room, 7, 0xff, 0xe1),
            PollLine(room) + "\032after 7 wait epoch 00000000000000e1 members 00000000000000ff");
  EXPECT_EQ(HeldPollLine(room, 7, 0xff),
            PollLine(room) + "\032after 7 wait members 00000000000000ff");
}

TEST(HistoryLinesTest, TheMemberListLineAndItsHeader) {
  const Room room = RoomFiles("a");
  EXPECT_EQ(MembersLine(room), "?a.nms+a.dlg+\032members");
  const auto parsed = ParseMembersLine(MembersLine(room));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->membersFile, "a.nms");
  for (const char* other : {"?a.nms+a.dlg+\032members ", "?a.nms+a.dlg+", "?a.nms+a.dlg+\032after",
                            "-a.nms+a.dlg+\032members"}) {
    EXPECT_FALSE(ParseMembersLine(other)) << other;
  }
  EXPECT_EQ(MembersHeaderLine(0xabc, 2), "\032zm 0000000000000abc 2");
  EXPECT_EQ(ParseMembersHeader("\032zm 0000000000000abc 2"),
            std::pair(std::uint64_t{0xabc}, std::size_t{2}));
  EXPECT_FALSE(ParseMembersHeader("\032zm 0000000000000abc"));
  EXPECT_FALSE(ParseMembersHeader("\032zh 0000000000000abc 2"));
}

TEST(HistoryLinesTest, ProbeIsOneExactLine) {
  EXPECT_TRUE(IsHistoryProbe("?zorim-history+.+"));
  for (const char* other : {"?zorim-history+.+x", "?zorim-history+..+", "?Zorim-history+.+",
                            "?zorim-history+.+\r", " ?zorim-history+.+"}) {
    EXPECT_FALSE(IsHistoryProbe(other)) << other;
  }
  EXPECT_EQ(kHistoryProbeReply, std::string("\x1A") + "zorim-history 7");
  const struct {
    const char* line;
    std::optional<int> version;
  } replies[] = {
      {"\x1Azorim-history 1", 1},  {"\x1Azorim-history 2", 2},
      {"\x1Azorim-history 0", {}}, {"zorim-history 1", {}},
      {"\x1Azorim-history", {}},   {"\x1Azorim-history 2 ", {}},
      {"\x1Azorim-history x", {}}, {"\x1Azh 0000000000000001 1 0", {}},
  };
  for (const auto& r : replies) EXPECT_EQ(ParseHistoryProbeReply(r.line), r.version) << r.line;
}

TEST(HistoryLinesTest, HeaderRoundTripsAndRefusesLookAlikes) {
  const HistoryHeader header{0x00ff00ff12345678ULL, 1234, 200, std::nullopt};
  const std::string line = HistoryHeaderLine(header);
  EXPECT_EQ(line, "\032zh 00ff00ff12345678 1234 200");
  const auto parsed = ParseHistoryHeader(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->epoch, header.epoch);
  EXPECT_EQ(parsed->newest, header.newest);
  EXPECT_EQ(parsed->count, header.count);
  EXPECT_FALSE(parsed->members);
  // The list's GEN, in replies to polls that follow it.
  HistoryHeader withList = header;
  withList.members = 0x42;
  EXPECT_EQ(HistoryHeaderLine(withList), "\032zh 00ff00ff12345678 1234 200 0000000000000042");
  EXPECT_EQ(ParseHistoryHeader(HistoryHeaderLine(withList))->members, 0x42u);

  for (const char* bad : {
           "\032zh 00ff00ff12345678 1 1 42",  // GEN not 16 digits
           "zh 00ff00ff12345678 1 1",         // no byte 26
           "\032zh 00ff00ff1234567 1 1",      // 15 hex digits
           "\032zh 00FF00FF12345678 1 1",     // upper case
           "\032zh 00ff00ff12345678 1 201",   // more than one reply carries
           "\032zh 00ff00ff12345678 1",       // no count
           "\032zh 00ff00ff12345678 1 1 ",    // trailing blank
           "\032zh 00ff00ff12345678 x 1",
           "\032zorim-history 1",
           "",
       }) {
    EXPECT_FALSE(ParseHistoryHeader(bad)) << bad;
  }
}

TEST(HistoryLinesTest, EntryKeepsItsTextWhole) {
  struct Case {
    std::uint64_t seq;
    const char* text;
  } cases[] = {{1, "ann:>> hi"}, {42, ""}, {7, "  lead and 3 4 5 "}, {9, "\032zh 1 2 3"}};
  for (const Case& c : cases) {
    std::string out;
    AppendHistoryEntryLine(c.seq, c.text, out);
    ASSERT_TRUE(out.ends_with("\r\n"));
    const auto entry = ParseHistoryEntry(std::string_view(out).substr(0, out.size() - 2));
    ASSERT_TRUE(entry) << out;
    EXPECT_EQ(entry->seq, c.seq);
    EXPECT_EQ(entry->text, c.text);
  }
  for (const char* bad : {"", "5", "x 5", "0 zero", "-1 a", " 1 a"}) {
    EXPECT_FALSE(ParseHistoryEntry(bad)) << bad;
  }
}

TEST(HistoryLinesTest, EpochIsSixteenHexDigits) {
  EXPECT_EQ(FormatEpoch(0), "0000000000000000");
  EXPECT_EQ(FormatEpoch(UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(ParseEpoch("0123456789abcdef"), 0x0123456789abcdefULL);
  EXPECT_FALSE(ParseEpoch("0123456789abcdeg"));
  EXPECT_FALSE(ParseEpoch("123"));
}

}  // namespace
}  // namespace zorim
