// ModeratorPasswordTest.cpp: the moderator password is checked against its hash only.
#include <gtest/gtest.h>

#include <fstream>

#include "ModeratorPassword.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

// Takes a password through hashing, storing and checking: Hash makes the text, a ModeratorPassword
// is built from it directly or by Load from a file, and Verify tries candidates. Three results are
// kept apart. A good hash accepts its password, a missing or blank file gives an unconfigured
// object that accepts nothing tried, and other content makes Load throw.
TEST(ModeratorPasswordTest, VerifiesOnlyTheRightPassword) {
  const std::string hash = ModeratorPassword::Hash("k3ys4fe1");
  EXPECT_EQ(hash.find("k3ys4fe1"), std::string::npos);
  ModeratorPassword setting(hash + "\n");
  EXPECT_TRUE(setting.Verify("k3ys4fe1"));
  EXPECT_FALSE(setting.Verify("k3ys4fe"));
  EXPECT_FALSE(setting.Verify(""));
}

TEST(ModeratorPasswordTest, NoSettingMeansNoModerator) {
  TempChatDir dir;
  ModeratorPassword missing = ModeratorPassword::Load(dir.Root() + "/moderator.hash");
  EXPECT_FALSE(missing.Configured());
  EXPECT_FALSE(missing.Verify("anything"));

  std::ofstream(dir.Root() + "/moderator.hash") << "";
  // Setting and password are both empty here, yet must not count as a match: without a hash nobody
  // is moderator.
  EXPECT_FALSE(ModeratorPassword::Load(dir.Root() + "/moderator.hash").Verify(""));

  std::ofstream(dir.Root() + "/moderator.hash") << ModeratorPassword::Hash("pw") << "\n";
  EXPECT_TRUE(ModeratorPassword::Load(dir.Root() + "/moderator.hash").Verify("pw"));
}

TEST(ModeratorPasswordTest, HashFileHoldsOneHashAndALineEndAtMost) {
  TempChatDir dir;
  const std::string file = dir.Root() + "/moderator.hash";
  const std::string hash = ModeratorPassword::Hash("pw");
  enum Outcome { kModerator, kNone, kRefused };
  // One line end may follow the hash: hash + "\r\n" loads, while hash + "\r" is refused, since a
  // lone CR ends no line.
  struct Case {
    std::string bytes;
    Outcome outcome;
  } cases[] = {
      {hash, kModerator},
      {hash + "\n", kModerator},
      {hash + "\r\n", kModerator},
      {"", kNone},
      {"\n", kNone},
      {"\r\n", kNone},
      {hash + "\n\n", kRefused},
      {hash + "\r", kRefused},
      {hash + " ", kRefused},
      {hash + "\nsecond line\n", kRefused},
      {"pw\n", kRefused},
      {" \n", kRefused},
      {hash.substr(0, hash.size() - 8) + "\n", kRefused},
      {hash.substr(0, hash.size() - 1) + "\n", kRefused},
      {hash + "AAAA\n", kRefused},
      {std::string(1, '\0') + hash, kRefused},
      {hash.substr(0, 10) + std::string(1, '\0') + hash.substr(10), kRefused},
  };
  for (const Case& c : cases) {
    // Binary mode writes CR, LF and NUL bytes unchanged; the temporary stream closes at the
    // semicolon, so Load sees the whole file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    if (c.outcome != kRefused) {
      const ModeratorPassword loaded = ModeratorPassword::Load(file);
      EXPECT_EQ(loaded.Configured(), c.outcome == kModerator) << c.bytes;
      EXPECT_EQ(loaded.Verify("pw"), c.outcome == kModerator) << c.bytes;
    } else {
      try {
        ModeratorPassword::Load(file);
        ADD_FAILURE() << "accepted: " << c.bytes;
      } catch (const std::runtime_error& e) {
        // The message is checked too, so a runtime_error with another cause does not pass for a
        // refusal.
        EXPECT_NE(std::string(e.what()).find("does not hold a moderator password hash"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace zorim
