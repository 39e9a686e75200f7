// AdminToolTest.cpp: the operator's commands on a temporary working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AdminTool.h"
#include "ModeratorPassword.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

// Runs the operator's commands in-process on a temporary working folder and checks exit status,
// printed text and resulting files. Run feeds the input text as standard input and keeps what the
// last command printed in out and err, so a test must look at them before it runs the next
// command.
class AdminToolTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  std::string out, err;

  int Run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream o, e;
    const int status = RunAdmin(args, in, o, e, dir.Root());
    out = o.str();
    err = e.str();
    return status;
  }
};

TEST_F(AdminToolTest, InitCreatesRoomsAndKeepsExistingFiles) {
  // The fixture has already made the chat directory. Removing it shows that init creates the
  // directory too, and a default room when none is named.
  std::filesystem::remove_all(dir.Path());
  EXPECT_EQ(Run({"init"}), 0) << err;
  EXPECT_EQ(dir.Read("AllInZorim.nms"), "0");
  EXPECT_EQ(dir.Read("AllInZorim.nmss"), "");
  EXPECT_EQ(dir.Read("ERRORS.txt"), "");

  // Values that init would not write itself, so a second init that overwrote them would show.
  dir.Write("AllInZorim.nms", "1");
  dir.Write("AllInZorim.nmss", "ann\r\n");
  EXPECT_EQ(Run({"init", "AllInZorim", "second"}), 0) << err;
  EXPECT_EQ(dir.Read("AllInZorim.nms"), "1");
  EXPECT_EQ(dir.Read("second.nms"), "0");

  EXPECT_EQ(Run({"rooms"}), 0);
  EXPECT_NE(out.find("AllInZorim: count 1, 1 listed\n  ann\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second: count 0, 0 listed\n"), std::string::npos) << out;

  // The count file now says 2 while the list is empty. The rooms command has to report this in its
  // status as well as in its text, so that a script can notice it.
  dir.Write("second.nms", "2");
  EXPECT_NE(Run({"rooms"}), 0);
  EXPECT_NE(out.find("second: count 2, 0 listed (MISMATCH)"), std::string::npos) << out;
}

TEST_F(AdminToolTest, RejectsBadRoomNamesAndCommands) {
  // Slashes of either kind could lead out of the chat directory, and "+" separates the fields of a
  // request line.
  for (const char* room : {"../x", "a/b", "a\\b", "a+b", ""}) {
    EXPECT_EQ(Run({"init", room}), 2) << room;
    EXPECT_NE(err.find("not a room name"), std::string::npos) << room;
  }
  // A refused name must stop init before it creates even the join log.
  EXPECT_FALSE(dir.Exists("ERRORS.txt"));
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("usage"), std::string::npos);
}

TEST_F(AdminToolTest, PasswdWritesOnlyTheHash) {
  const std::string file = dir.Root() + "/moderator.hash";
  // An empty password is refused with status 1, apart from the 2 for wrong usage, and no hash file
  // is made.
  EXPECT_EQ(Run({"passwd"}, "\n"), 1);
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(Run({"passwd"}, "abc12345\n"), 0) << err;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string hash;
  std::getline(in, hash);
  EXPECT_EQ(hash.find("abc12345"), std::string::npos);
  EXPECT_TRUE(ModeratorPassword::Load(file).Verify("abc12345"));

  EXPECT_EQ(Run({"passwd", "--clear"}), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace zorim
