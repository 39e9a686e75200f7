// ModeratorPassword.cpp: hashing and verifying the moderator password with libsodium.
#include "ModeratorPassword.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zorim {
namespace {

// Makes and checks the stored password hash through libsodium. Load reads the hash line and passes
// it to the constructor, which trims it; Verify compares a password with it. Hash is static and
// may run before an object exists, so it initialises the library itself, which is harmless to
// repeat.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

ModeratorPassword::ModeratorPassword(std::string hash) : hash_(std::move(hash)) {
  while (!hash_.empty() && (hash_.back() == '\n' || hash_.back() == '\r' || hash_.back() == ' '))
    hash_.pop_back();
  InitSodium();
}

ModeratorPassword ModeratorPassword::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file means no password is set; other open errors throw, so they are not mistaken
    // for that.
    if (errno == ENOENT) return ModeratorPassword();
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  std::string line;
  std::getline(in, line);
  // An empty file sets only the eof and fail bits, so it passes as an empty hash.
  if (in.bad()) throw std::runtime_error(path + ": read failed");
  return ModeratorPassword(line);
}

std::string ModeratorPassword::Hash(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing the password");
  }
  // The string carries its own salt and cost limits, so Verify needs nothing else.
  return out;
}

bool ModeratorPassword::Verify(std::string_view password) const {
  if (hash_.empty() || password.empty()) return false;
  return crypto_pwhash_str_verify(hash_.c_str(), password.data(), password.size()) == 0;
}

}  // namespace zorim
