// ModeratorPasswordTest.cpp: the moderator password is checked against its hash only.
#include <gtest/gtest.h>

#include <fstream>

#include "ModeratorPassword.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

// Checks that a password verifies against its own hash and nothing else, and that with no hash set
// every attempt fails. Hash makes the text to be stored, and Load or the constructor takes it back
// for Verify.
TEST(ModeratorPasswordTest, VerifiesOnlyTheRightPassword) {
  const std::string hash = ModeratorPassword::Hash("k3ys4fe1");
  EXPECT_EQ(hash.find("k3ys4fe1"), std::string::npos);
  // The line end imitates a hash read from a file, and must not spoil the comparison.
  ModeratorPassword setting(hash + "\n");
  EXPECT_TRUE(setting.Verify("k3ys4fe1"));
  EXPECT_FALSE(setting.Verify("k3ys4fe"));
  EXPECT_FALSE(setting.Verify(""));
}

TEST(ModeratorPasswordTest, NoSettingMeansNoModerator) {
  TempChatDir dir;
  // Loading a file that is not there gives an unconfigured setting instead of an error.
  ModeratorPassword missing = ModeratorPassword::Load(dir.Root() + "/moderator.hash");
  EXPECT_FALSE(missing.Configured());
  EXPECT_FALSE(missing.Verify("anything"));

  std::ofstream(dir.Root() + "/moderator.hash") << "";
  EXPECT_FALSE(ModeratorPassword::Load(dir.Root() + "/moderator.hash").Verify(""));

  std::ofstream(dir.Root() + "/moderator.hash") << ModeratorPassword::Hash("pw") << "\n";
  EXPECT_TRUE(ModeratorPassword::Load(dir.Root() + "/moderator.hash").Verify("pw"));
}

}  // namespace
}  // namespace zorim
