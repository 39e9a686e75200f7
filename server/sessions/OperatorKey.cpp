// OperatorKey.cpp: the operator's key, in its file.
#include "OperatorKey.h"

#include "FileIo.h"
#include "SessionLines.h"
#include "SessionTable.h"
#include "StoreError.h"

namespace zorim {

// Writes a freshly drawn token to the file "operator" in the folder and reads it back. Reading
// drops one line end, and a missing file or content that is no token gives nothing instead of an
// exception.
std::string MakeOperatorKey(const std::string& folder) {
  const std::string key = SessionTable::NewToken();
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
