// CheckedPasswords.cpp: keyed digests of checked passwords.
#include "CheckedPasswords.h"

#include <sodium.h>

#include <stdexcept>

namespace zorim {

CheckedPasswords::CheckedPasswords(std::size_t capacity) : capacity_(capacity) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  randombytes_buf(key_.data(), key_.size());
}

std::string CheckedPasswords::Digest(std::string_view password) const {
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                     key_.data(), key_.size());
  return digest;
}

std::optional<bool> CheckedPasswords::Find(std::string_view password) const {
  const auto found = answers_.find(Digest(password));
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

void CheckedPasswords::Remember(std::string_view password, bool moderator) {
  // Wrong passwords are as many as a peer cares to send; starting afresh keeps the table
  // small, and the moderator's is learnt again by its next check.
  if (answers_.size() >= capacity_) answers_.clear();
  answers_[Digest(password)] = moderator;
}

}  // namespace zorim
