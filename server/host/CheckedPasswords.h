// CheckedPasswords.h: the answers of password checks already made in this run.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorim {

// Remembers whether a password was the moderator's, so that a repeat is answered without
// the slow hash. The password itself is never kept: only a digest keyed with a random key
// made when the object is, which means nothing outside this process. Not thread-safe.
class CheckedPasswords {
 public:
  explicit CheckedPasswords(std::size_t capacity = 4096);

  std::optional<bool> Find(std::string_view password) const;
  // Past the capacity the oldest answers are forgotten all at once.
  void Remember(std::string_view password, bool moderator);

 private:
  std::string Digest(std::string_view password) const;

  std::array<unsigned char, 32> key_{};
  std::size_t capacity_;
  std::unordered_map<std::string, bool> answers_;
};

}  // namespace zorim
