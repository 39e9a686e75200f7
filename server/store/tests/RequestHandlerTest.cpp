// RequestHandlerTest.cpp: request lines in, reply lines and room files out.
#include <gtest/gtest.h>

#include <filesystem>

#include "RequestHandler.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

struct Outcome {
  std::string reply;  // every line written, CR LF included
  bool failed = false;
  bool closed = false;
};

class RequestHandlerTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  RoomStore store{dir.Path()};
  ServerState state;

  Outcome Run(const std::string& line, bool moderator = false) {
    BufferedConnection conn(line);
    Outcome out;
    try {
      IdTCPServer1Exception(conn, store, state, moderator);
    } catch (const std::exception&) {
      out.failed = true;
    }
    out.reply = conn.Output();
    out.closed = conn.Closed();
    return out;
  }

  void MakeRoom(const std::string& count, const std::string& list) {
    dir.MakeRoom("r");
    dir.Write("r.nms", count);
    dir.Write("r.nmss", list);
  }
};

TEST_F(RequestHandlerTest, JoinOfNewNameSendsCountAndList) {
  MakeRoom("2", "ann\r\neve\r\n");
  dir.Write("r.dlg", "old\r\n");
  Outcome out = Run("+r.nms+r.dlg+bob++");
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.reply, "Y\r\n3\r\nann\r\neve\r\nbob\r\n");
  EXPECT_EQ(dir.Read("r.nms"), "3\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\neve\r\nbob\r\n");
  EXPECT_EQ(dir.Read("ERRORS.txt"), "3\r\n3\r\n");
  EXPECT_EQ(dir.Read("r.dlg"), "");
  EXPECT_EQ(state.LastJoined, "bob");
  EXPECT_EQ(Run("?r.nms+r.dlg+").reply, "\r\n");
}

TEST_F(RequestHandlerTest, JoinOfPresentNameIsRefused) {
  MakeRoom("1", "ann\r\n");
  dir.Write("r.dlg", "hello\r\n");
  EXPECT_EQ(Run("+r.nms+r.dlg+ann+x+").reply, "N\r\n");
  EXPECT_EQ(dir.Read("r.dlg"), "");
  EXPECT_EQ(dir.Read("r.nms"), "1");
  EXPECT_EQ(dir.Read("ERRORS.txt"), "");
  EXPECT_EQ(state.LastJoined, "ann");
  EXPECT_EQ(Run("+r.nms+r.dlg+ann+pw+", true).reply, "NP\r\n");
}

TEST_F(RequestHandlerTest, ModeratorJoinIsMarked) {
  MakeRoom("0", "");
  EXPECT_EQ(Run("+r.nms+r.dlg+mod+pw+", true).reply, "YP\r\n1\r\nmod\r\n");
  EXPECT_EQ(Run("+r.nms+r.dlg+ann+pw+", false).reply, "Y\r\n2\r\nmod\r\nann\r\n");
}

TEST_F(RequestHandlerTest, JoinFailures) {
  // No count file: the dialog file is already emptied (created), nothing is sent.
  dir.Write("r.dlg", "x\r\n");
  Outcome noRoom = Run("+r.nms+r.dlg+ann++");
  EXPECT_TRUE(noRoom.failed);
  EXPECT_EQ(noRoom.reply, "");
  EXPECT_EQ(dir.Read("r.dlg"), "");

  // A count that is no number fails before member data changes.
  MakeRoom("x", "");
  EXPECT_TRUE(Run("+r.nms+r.dlg+ann++").failed);
  EXPECT_EQ(dir.Read("r.nmss"), "");
  EXPECT_EQ(state.LastJoined, "");
}

TEST_F(RequestHandlerTest, JoinWithoutJoinLogKeepsItsEarlierSteps) {
  MakeRoom("0", "");
  std::filesystem::remove(dir.Path() + "ERRORS.txt");
  Outcome out = Run("+r.nms+r.dlg+ann++");
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.reply, "Y\r\n");
  EXPECT_EQ(dir.Read("r.nms"), "1\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n");
  EXPECT_EQ(state.LastJoined, "");
}

TEST_F(RequestHandlerTest, LeaveKeepsCountEqualToList) {
  MakeRoom("3", "ann\r\nbob\r\nann\r\neve\r\n");
  Outcome out = Run("-r.nms+r.dlg+ann+");
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.reply, "");
  EXPECT_EQ(dir.Read("r.nmss"), "bob\r\neve\r\n");
  EXPECT_EQ(dir.Read("r.nmsst"), "bob\r\neve\r\n");
  EXPECT_EQ(dir.Read("r.nms"), "2");
  EXPECT_EQ(state.LastLeft, "ann");

  // A name not on the list changes nothing but the count's line end.
  Run("-r.nms+r.dlg+zed+");
  EXPECT_EQ(dir.Read("r.nmss"), "bob\r\neve\r\n");
  EXPECT_EQ(dir.Read("r.nms"), "2");
  EXPECT_EQ(Run(":<<").reply, "zed\r\n");
}

TEST_F(RequestHandlerTest, LeaveWithBadCountChangesNothing) {
  MakeRoom("many", "ann\r\n");
  EXPECT_TRUE(Run("-r.nms+r.dlg+ann+").failed);
  EXPECT_EQ(dir.Read("r.nms"), "many");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n");
  EXPECT_EQ(state.LastLeft, "");
}

TEST_F(RequestHandlerTest, PostsAndPolls) {
  dir.MakeRoom("r");
  struct Case {
    std::string post, stored;
  } cases[] = {
      {"r.nms+r.dlg+Ann:>> 1+1=2", "Ann:>> 1+1=2"},
      {"r.nms+r.dlg+", ""},
      {":>>x+r.dlg+hi", "hi"},
      {"nowhere.nms+r.dlg+x", "x"},  // the members file of a post is not used
  };
  for (const Case& c : cases) {
    Outcome out = Run(c.post);
    EXPECT_FALSE(out.failed) << c.post;
    EXPECT_EQ(out.reply, "") << c.post;
    EXPECT_EQ(dir.Read("r.dlg"), c.stored + "\r\n") << c.post;
    EXPECT_EQ(Run("?unused+r.dlg+").reply, c.stored + "\r\n") << c.post;
  }
}

TEST_F(RequestHandlerTest, QueriesAndHangup) {
  EXPECT_EQ(Run(":>>").reply, "\r\n");
  EXPECT_EQ(Run(":<<").reply, "\r\n");
  Outcome hangup = Run("OTK/\\");
  EXPECT_FALSE(hangup.failed);
  EXPECT_TRUE(hangup.closed);
  EXPECT_EQ(hangup.reply, "");
}

TEST_F(RequestHandlerTest, MalformedLinesFailWithoutTouchingFiles) {
  dir.MakeRoom("r");
  const char* lines[] = {
      "",              // empty line
      "?r.nms+../x+",  // path outside the chat directory
      "?r.nms+r.dlg",  // unclosed field
      "?r.nms+..+",
      "?r.nms++",
      "+r.nms+a/b+ann++",
      "+../r.nms+r.dlg+ann++",
      "+r.nms+r.dlg+ann+",  // the password field is not closed
      "-r.nms+r.dlg+ann",
      "-r.nms+\\x+ann+",
      "r.nms+.+x",
      "no fields at all",
      "r.nms+x/y+msg",
  };
  for (const char* line : lines) {
    Outcome out = Run(line);
    EXPECT_TRUE(out.failed) << line;
    EXPECT_EQ(out.reply, "") << line;
  }
  EXPECT_EQ(dir.Read("r.nms"), "0");
  EXPECT_EQ(dir.Read("r.nmss"), "");
  EXPECT_FALSE(dir.Exists("r.dlg"));
  EXPECT_FALSE(dir.Exists("r.nmsst"));
  EXPECT_EQ(state.LastJoined, "");
  EXPECT_EQ(state.LastLeft, "");
}

// A name with a byte the members list cannot hold would split the list or end it early for
// everybody: such a join fails before any file is touched, and the list stays whole.
TEST_F(RequestHandlerTest, NamesTheListCannotHoldAreRefused) {
  MakeRoom("1", "ann\r\n");
  dir.Write("r.dlg", "hello\r\n");
  const std::string names[] = {std::string("x\x1Ay"), "x\ry", "\x1A", "ann\r", "\r"};
  for (const std::string& name : names) {
    Outcome out = Run("+r.nms+r.dlg+" + name + "++");
    EXPECT_TRUE(out.failed) << testing::PrintToString(name);
    EXPECT_EQ(out.reply, "") << testing::PrintToString(name);
  }
  EXPECT_EQ(dir.Read("r.dlg"), "hello\r\n");
  EXPECT_EQ(state.LastJoined, "");

  EXPECT_EQ(Run("+r.nms+r.dlg+bob++").reply, "Y\r\n2\r\nann\r\nbob\r\n");
  EXPECT_EQ(Run("+r.nms+r.dlg+bob++").reply, "N\r\n");
  EXPECT_EQ(Run("+r.nms+r.dlg+eve++").reply, "Y\r\n3\r\nann\r\nbob\r\neve\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\nbob\r\neve\r\n");
  // Posts and leaves carry their bytes as they are.
  EXPECT_FALSE(Run("r.nms+r.dlg+bob:>> a\x1A"
                   "b\rc")
                   .failed);
  EXPECT_EQ(dir.Read("r.dlg"),
            "bob:>> a\x1A"
            "b\rc\r\n");
}

// The path limit applies to the files a request uses: a join never touches the scratch
// file, so a members name whose scratch path alone would be too long still joins.
TEST_F(RequestHandlerTest, PathLimitCountsOnlyTheFilesUsed) {
  dir.MakeRoom("r");
  const std::string room(244, 'm');  // "./dialogi/" + room + ".nms" + "s" is 259 bytes
  dir.Write(room + ".nms", "0");
  dir.Write(room + ".nmss", "");
  EXPECT_EQ(Run("+" + room + ".nms+r.dlg+ann++").reply, "Y\r\n1\r\nann\r\n");
  EXPECT_TRUE(Run("+" + room + "x.nms+r.dlg+bob++").failed);  // the list's path is 260
}

// The member lines of a join's reply are the list's lines as they are read, whatever the
// list's own line ends, with the new name last.
TEST_F(RequestHandlerTest, JoinListsTheLinesAsRead) {
  struct Case {
    std::string list;
    std::string lines;  // of the reply, after the count
  } cases[] = {
      {"", "bob\r\n"},
      {"ann\r\neve\r\n", "ann\r\neve\r\nbob\r\n"},
      {"ann\neve\n", "ann\r\neve\r\nbob\r\n"},  // LF alone ends a line too
      {"an\rn\r\n", "ann\r\nbob\r\n"},          // a lone CR is dropped
      {"ann", "annbob\r\n"},                    // no line end: the name joins it
      {"ann\r\n\x1a"
       "eve\r\n",
       "ann\r\n"},                            // byte 26 ends the data
      {"ann\r\n\r\n", "ann\r\n\r\nbob\r\n"},  // an empty line stays
  };
  for (const Case& c : cases) {
    MakeRoom("1", c.list);
    EXPECT_EQ(Run("+r.nms+r.dlg+bob++").reply, "Y\r\n2\r\n" + c.lines) << c.list;
  }
}

}  // namespace
}  // namespace zorim
