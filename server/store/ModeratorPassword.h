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

  // Reads the hash file: a missing or empty file means none; otherwise it holds one hash,
  // with LF, CR LF or nothing after it. Throws std::runtime_error when the file cannot
  // be read or holds anything else.
  static ModeratorPassword Load(const std::string& path);

  // Whether `text` is a hash that Hash made (any cost settings).
  static bool IsHash(std::string_view text);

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
