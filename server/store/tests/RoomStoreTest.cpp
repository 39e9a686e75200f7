// RoomStoreTest.cpp: the room files, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "RoomStore.h"
#include "StoreError.h"
#include "TempChatDir.h"
#include "TextFile.h"

namespace zorim {
namespace {

// Checks the store against the exact bytes in the room files. Each test gets a fresh chat
// directory and a store opened on its path, so dir has to be declared before store. A test writes
// raw bytes through dir and asks the store, or changes a room through the store and reads the
// bytes back. The tests also fix which operations create a file and which throw StoreError when it
// is absent.
class RoomStoreTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  RoomStore store{dir.Path()};
};

TEST_F(RoomStoreTest, DialogFileHoldsOneLine) {
  // An emptied dialog still exists, so reading it gives an empty message, whereas a missing dialog
  // file throws.
  store.ClearDialog("r.dlg");
  EXPECT_EQ(dir.Read("r.dlg"), "");
  EXPECT_EQ(store.ReadLastMessage("r.dlg"), "");

  store.WriteLastMessage("r.dlg", "Ann:>> 1+1=2");
  EXPECT_EQ(dir.Read("r.dlg"), "Ann:>> 1+1=2\r\n");
  EXPECT_EQ(store.ReadLastMessage("r.dlg"), "Ann:>> 1+1=2");

  // Only the first line counts, even when it is blank: the text on the second line must not be
  // returned in its place.
  dir.Write("r.dlg", "\r\nlater text\r\n");
  EXPECT_EQ(store.ReadLastMessage("r.dlg"), "");
  // A lone CR is dropped and byte 0x1A ends the data, so "a", CR, "b", 0x1A, "c" reads as "ab".
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // "c".
  dir.Write("r.dlg",
            "a\rb\x1a"
            "c\r\n");
  EXPECT_EQ(store.ReadLastMessage("r.dlg"), "ab");
}

TEST_F(RoomStoreTest, CountsReadAndWritten) {
  // A count needs no line end to be read.
  dir.Write("r.nms", "2");
  EXPECT_EQ(store.ReadCount("r.nms"), 2);
  // The last argument decides whether CR LF follows the digits: true gives "3\r\n" here, false
  // leaves a bare "-1" below. Negative values are written as they are.
  store.WriteCount("r.nms", 3, true);
  EXPECT_EQ(dir.Read("r.nms"), "3\r\n");
  store.WriteCount("r.nms", -1, false);
  EXPECT_EQ(dir.Read("r.nms"), "-1");
  dir.Write("r.nms", "two");
  EXPECT_THROW(store.ReadCount("r.nms"), StoreError);
}

TEST_F(RoomStoreTest, MembersListedAndFound) {
  // The store is given the count file's name and finds the list by adding "s". This list mixes
  // line ends: "bob" ends with a bare LF, so the CR LF after it is a blank line, which counts as a
  // member with an empty name.
  dir.Write("r.nmss", "ann\r\nbob\n\r\nAnn\r\n");
  std::vector<std::string> listed;
  store.ListMembers("r.nms", [&](const std::string& n) { listed.push_back(n); });
  EXPECT_EQ(listed, (std::vector<std::string>{"ann", "bob", "", "Ann"}));
  EXPECT_TRUE(store.IsMember("r.nms", "bob"));
  EXPECT_TRUE(store.IsMember("r.nms", ""));
  // Names are compared by case, so "ANN" matches neither "ann" nor "Ann".
  EXPECT_FALSE(store.IsMember("r.nms", "ANN"));

  store.AppendMember("r.nms", "eve");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\nbob\n\r\nAnn\r\neve\r\n");
}

TEST_F(RoomStoreTest, RemoveMemberDropsEveryCopyAndKeepsTheRest) {
  // One removal: the list file before, the name to drop, the bytes expected afterwards and the
  // number of names left.
  struct Case {
    std::string list, name, after;
    int left;
  } cases[] = {
      {"ann\r\nbob\r\nann\r\neve\r\n", "ann", "bob\r\neve\r\n", 2},
      {"ann\r\n", "ann", "", 0},
      {"ann\r\n", "bob", "ann\r\n", 1},
      {"", "ann", "", 0},
      {"ann\nbob", "bob", "ann\r\n", 1},
  };
  for (const Case& c : cases) {
    dir.Write("r.nmss", c.list);
    // The result counts the names that remain, not those removed: dropping "ann" from ann, bob,
    // ann, eve gives 2. A name that is not listed is no error. Survivors are written back with CR
    // LF, so "ann\nbob" without "bob" becomes "ann\r\n".
    EXPECT_EQ(store.RemoveMember("r.nms", c.name), c.left) << c.list;
    EXPECT_EQ(dir.Read("r.nmss"), c.after) << c.list;
    EXPECT_EQ(dir.Read("r.nmsst"), c.after) << c.list;  // the scratch copy stays behind
  }
}

// Lists are kept in memory between requests, yet every change made to a list file by hand,
// however soon after the store's own, is what the next request sees.
TEST_F(RoomStoreTest, KeptListsFollowEveryChangeByHand) {
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  // Puts a different file under the list's name, where dir.Write changes the contents of the
  // existing one. The store has to notice both kinds of change.
  const auto replaceByRename = [&](const std::string& bytes) {
    dir.Write("r.nmss.new", bytes);
    std::rename((dir.Path() + "r.nmss.new").c_str(), (dir.Path() + "r.nmss").c_str());
  };
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // store is next asked.
  const auto appendByHand = [&](const std::string& bytes) {
    std::ofstream(dir.Path() + "r.nmss", std::ios::binary | std::ios::app) << bytes;
  };
  // The order matters, since each step works on the file the one before it left. Step 2 swaps
  // "cat" for "dog" at the same 15 bytes, so the size alone cannot reveal it. Step 9 leaves "ivy"
  // without a line end, step 10 turns that line into "ivyjo", and step 12 can then remove it under
  // the joined name.
  const std::function<void()> steps[] = {
      [&] { store.AppendMember("r.nms", "cat"); },
      [&] { dir.Write("r.nmss", "ann\r\nbob\r\ndog\r\n"); },  // in place, same size
      [&] { store.AppendMember("r.nms", "eve"); },
      [&] { replaceByRename("zed\r\n"); },
      [&] { store.AppendMember("r.nms", "fay"); },
      [&] { appendByHand("gus\n"); },  // another program, a bare LF
      [&] { store.AppendMember("r.nms", "hal"); },
      [&] { store.RemoveMember("r.nms", "zed"); },
      [&] { appendByHand("ivy"); },  // no line end: the next name joins this line
      [&] { store.AppendMember("r.nms", "jo"); },
      [&] { store.AppendMember("r.nms", "k\rl"); },
      [&] { store.RemoveMember("r.nms", "ivyjo"); },
      [&] { dir.Write("r.nmss", ""); },
      [&] { store.AppendMember("r.nms", "ann"); },
      [&] { store.AppendMember("r.nms", "m\x1an"); },  // end of data: the rest is not read
      [&] { store.AppendMember("r.nms", "oz"); },
      [&] { dir.Write("r.nmss", "ann\r\n"); },
  };
  // Holds names from every stage, so names that should have gone are asked for as well as those
  // present. Both "kl" and "k\rl" are here because a CR inside a name makes the written and the
  // read form differ.
  const char* names[] = {"ann", "bob", "cat", "dog", "eve", "zed", "fay", "gus", "hal",
                         "ivy", "ivyjo", "kl", "k\rl", "m", "oz"};
  int step = 0;
  for (const auto& change : steps) {
    change();
    ++step;
    // Asked twice: the first answer may come from the file, the second from memory.
    for (int ask = 0; ask < 2; ++ask) {
      // The expected answers are worked out afresh from the file's bytes on each pass, so the
      // store's memory is compared with the file and not with an earlier answer.
      const std::string file = dir.Read("r.nmss");
      std::string asSent;
      for (const std::string& line : ReadAllLines(file)) asSent += line + "\r\n";
      // The list as sent ends each name with CR LF, also where the file has a bare LF or, as after
      // step 9, no line end.
      EXPECT_EQ(store.MemberListAsSent("r.nms"), asSent) << "after step " << step;
      for (const char* name : names) {
        EXPECT_EQ(store.IsMember("r.nms", name), ContainsLine(file, name))
            << name << " after step " << step;
      }
    }
  }
  // With the file gone, the list kept in memory must not answer for it, and an append must not
  // bring the file back.
  std::remove((dir.Path() + "r.nmss").c_str());
  EXPECT_THROW(store.IsMember("r.nms", "ann"), StoreError);
  EXPECT_THROW(store.AppendMember("r.nms", "ann"), StoreError);
}

TEST_F(RoomStoreTest, JoinLogGetsTwoLines) {
  // The log already holds lines, which shows that opening it does not truncate it. One count of 2
  // then adds "2\r\n" twice.
  dir.Write("ERRORS.txt", "1\r\n1\r\n");
  RoomStore::JoinLog log = store.OpenJoinLog();
  store.AppendJoinCount(log, 2);
  EXPECT_EQ(dir.Read("ERRORS.txt"), "1\r\n1\r\n2\r\n2\r\n");
}

TEST_F(RoomStoreTest, MissingFilesFailReadsAndAppends) {
  EXPECT_THROW(store.ReadLastMessage("x.dlg"), StoreError);
  EXPECT_THROW(store.ReadCount("x.nms"), StoreError);
  EXPECT_THROW(store.IsMember("x.nms", "a"), StoreError);
  EXPECT_THROW(store.AppendMember("x.nms", "a"), StoreError);
  EXPECT_THROW(store.RemoveMember("x.nms", "a"), StoreError);
  EXPECT_THROW(store.OpenJoinLog(), StoreError);
  // A failed call must leave nothing behind: no list, no log and no scratch copy.
  EXPECT_FALSE(dir.Exists("x.nmss"));
  EXPECT_FALSE(dir.Exists("ERRORS.txt"));
  EXPECT_FALSE(dir.Exists("x.nmsst"));
}

TEST_F(RoomStoreTest, MissingChatDirectoryFailsEverything) {
  // Clearing a dialog and writing a message or a count can create a file, but not the directory
  // around it.
  RoomStore lost(dir.Path() + "nowhere/");
  EXPECT_THROW(lost.ClearDialog("r.dlg"), StoreError);
  EXPECT_THROW(lost.WriteLastMessage("r.dlg", "x"), StoreError);
  EXPECT_THROW(lost.WriteCount("r.nms", 1, true), StoreError);
}

TEST_F(RoomStoreTest, PathLimitCountsTheServersPrefix) {
  // "./dialogi/" is 10 bytes, so a 249-byte name makes the longest path, 259 bytes.
  const std::string longest(245, 'd');
  store.WriteLastMessage(longest + ".dlg", "x");
  EXPECT_EQ(store.ReadLastMessage(longest + ".dlg"), "x");
  // One more byte makes the name 250 bytes and the path 260, which is over the limit.
  EXPECT_THROW(store.WriteLastMessage(longest + "d.dlg", "x"), StoreError);
  // The list file adds "s": a count file name of 249 bytes passes, its list does not.
  const std::string members(245, 'm');
  store.WriteCount(members + ".nms", 0, false);
  EXPECT_THROW(store.AppendMember(members + ".nms", "a"), StoreError);
}

TEST_F(RoomStoreTest, ErrorNamesTheFile) {
  try {
    store.ReadCount("gone.nms");
    // Without this line a read that wrongly succeeded would leave the test passing, since the
    // check below runs only in the handler.
    FAIL() << "no error";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("gone.nms"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zorim
