// OperatorKey.cpp: the operator's key, in its file.
#include "OperatorKey.h"

#include <sodium.h>

#include <array>

#include "FileIo.h"
#include "SessionLines.h"
#include "StoreError.h"

namespace zorim {

std::string MakeOperatorKey(const std::string& folder) {
  std::array<unsigned char, kTokenDigits / 2> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kTokenDigits + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  const std::string key(hex.data(), kTokenDigits);
  ReplaceFile(folder + "/operator", key + "\n", Durability::Cached);
  return key;
}

std::optional<std::string> ReadOperatorKey(const std::string& folder) {
  try {
    std::string key = ReadFile(folder + "/operator");
    if (!key.empty() && key.back() == '\n') key.pop_back();
    if (IsToken(key)) return key;
  } catch (const StoreError&) {
  }
  return std::nullopt;
}

}  // namespace zorim
