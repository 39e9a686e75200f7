// ModeratorPassword.h: the moderator password setting, kept only as an argon2id hash.
#pragma once

#include <string>
#include <string_view>

namespace zorim {

inline constexpr std::string_view kModeratorHashFile = "moderator.hash";

class ModeratorPassword {
 public:
  // No moderator password: no join gets the moderator mark.
  ModeratorPassword() = default;
  // `hash` is a crypto_pwhash_str string; an empty one means no moderator password.
  explicit ModeratorPassword(std::string hash);

  // Reads the first line of the hash file; a missing or empty file means none.
  // Throws std::runtime_error when the file exists but cannot be read.
  static ModeratorPassword Load(const std::string& path);

  // Hashes `password` for the setting file (slow by design). Throws on failure.
  static std::string Hash(std::string_view password);

  // Whether `password` is the moderator password. Slow by design: call it outside any
  // lock. An empty password never is.
  bool Verify(std::string_view password) const;

  bool Configured() const { return !hash_.empty(); }

 private:
  std::string hash_;
};

}  // namespace zorim
