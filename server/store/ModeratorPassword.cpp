// ModeratorPassword.cpp: hashing and verifying the moderator password with libsodium.
#include "ModeratorPassword.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zorim {
namespace {

// Runs before the libsodium work in the constructor, IsHash and Hash. Repeated calls are fine:
// sodium_init gives 1 when the library is already set up, so only a negative result is a failure.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

ModeratorPassword::ModeratorPassword(std::string hash) : hash_(std::move(hash)) {
  // A string of nothing but line ends and spaces becomes empty here, which means no moderator
  // password.
  while (!hash_.empty() && (hash_.back() == '\n' || hash_.back() == '\r' || hash_.back() == ' '))
    hash_.pop_back();
  InitSodium();
}

ModeratorPassword ModeratorPassword::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return ModeratorPassword();
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(path + ": read failed");
  std::string_view hash = text;
  // Takes off one line end at most: with a second LF left on, the digest counts 44 characters and
  // IsHash refuses the text.
  if (hash.ends_with("\n")) hash.remove_suffix(hash.ends_with("\r\n") ? 2 : 1);
  if (hash.empty()) return ModeratorPassword();
  if (!IsHash(hash)) {
    // Starting without the moderator would hide the mistake until someone needs it.
    throw std::runtime_error(path +
                             " does not hold a moderator password hash; set the password "
                             "again with `zorimadm passwd`, or remove the file to run "
                             "without a moderator");
  }
  return ModeratorPassword(std::string(hash));
}

bool ModeratorPassword::IsHash(std::string_view text) {
  InitSodium();
  // libsodium's decoder takes any digest of 16 bytes or more, so a hash cut short would
  // pass it; Hash always writes a 16-byte salt and a 32-byte digest (22 and 43 characters).
  const std::size_t digest = text.rfind('$');
  // A '$' at position 0 has nothing before it, and digest - 1 would wrap round to npos and search
  // the whole text.
  const std::size_t salt = digest == std::string_view::npos || digest == 0
                               ? std::string_view::npos
                               : text.rfind('$', digest - 1);
  // With '$' at 30 and 53 in a text of 97 characters, the salt has 53 - 30 - 1 = 22 and the digest
  // 97 - 53 - 1 = 43.
  if (salt == std::string_view::npos || digest - salt - 1 != 22 || text.size() - digest - 1 != 43) {
    return false;
  }
  const std::string hash(text);
  // The decoder reads a C string, so bytes after a NUL would go unchecked. It gives -1 only for a
  // string it cannot decode; 1 means other cost settings, which are accepted.
  return hash.find('\0') == std::string::npos && hash.size() < crypto_pwhash_STRBYTES &&
         crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

std::string ModeratorPassword::Hash(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing the password");
  }
  // The string carries its own random salt and costs, so hashing one password twice gives
  // different strings: compare through Verify, not by equality.
  return out;
}

bool ModeratorPassword::Verify(std::string_view password) const {
  // Also keeps a default-constructed object, which never ran InitSodium, from reaching libsodium.
  if (hash_.empty() || password.empty()) return false;
  return crypto_pwhash_str_verify(hash_.c_str(), password.data(), password.size()) == 0;
}

}  // namespace zorim
