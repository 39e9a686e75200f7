// RoomStore.cpp: the room files and their operations.
#include "RoomStore.h"

#include <vector>

#include "StoreError.h"
#include "TextFile.h"

namespace zorim {
namespace {

std::vector<std::string> AllLines(std::string_view data) {
  std::vector<std::string> lines;
  LineReader reader(data);
  while (!reader.AtEnd()) lines.push_back(reader.Next());
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out.append(line).append("\r\n");
  return out;
}

}  // namespace

RoomStore::RoomStore(std::string chatDir) : dir_(std::move(chatDir)) {}

std::string RoomStore::PathOf(std::string_view fileName) const {
  // The limit belongs to the server's own layout, whatever directory a test uses.
  if (kChatDir.size() + fileName.size() > kMaxPath) {
    throw StoreError(dir_ + std::string(fileName.substr(0, 32)) + "...", "path too long");
  }
  return dir_ + std::string(fileName);
}

void RoomStore::ClearDialog(const std::string& dialogFile) { WriteFile(PathOf(dialogFile), ""); }

std::string RoomStore::ReadLastMessage(const std::string& dialogFile) const {
  const std::string data = ReadFile(PathOf(dialogFile));
  return LineReader(data).Next();
}

void RoomStore::WriteLastMessage(const std::string& dialogFile, std::string_view text) {
  std::string data(text);
  data.append("\r\n");
  WriteFile(PathOf(dialogFile), data);
}

int RoomStore::ReadCount(const std::string& membersFile) const {
  const std::string path = PathOf(membersFile);
  const auto count = ParseCount(ReadFile(path));
  if (!count) throw StoreError(path, "count is not a number");
  return *count;
}

void RoomStore::WriteCount(const std::string& membersFile, int count, bool withLineEnd) {
  std::string data = FormatCount(count);
  if (withLineEnd) data.append("\r\n");
  WriteFile(PathOf(membersFile), data);
}

bool RoomStore::IsMember(const std::string& membersFile, std::string_view name) const {
  const std::string data = ReadFile(PathOf(membersFile + "s"));
  LineReader reader(data);
  while (!reader.AtEnd()) {
    if (reader.Next() == name) return true;
  }
  return false;
}

void RoomStore::AppendMember(const std::string& membersFile, std::string_view name) {
  std::string line(name);
  line.append("\r\n");
  AppendFile(PathOf(membersFile + "s"), line);
}

void RoomStore::ListMembers(const std::string& membersFile,
                            const std::function<void(const std::string&)>& each) const {
  const std::string data = ReadFile(PathOf(membersFile + "s"));
  LineReader reader(data);
  while (!reader.AtEnd()) each(reader.Next());
}

int RoomStore::RemoveMember(const std::string& membersFile, std::string_view name) {
  const std::string listPath = PathOf(membersFile + "s");
  const std::string scratchPath = PathOf(membersFile + "st");
  std::vector<std::string> kept;
  for (std::string& line : AllLines(ReadFile(listPath))) {
    if (line != name) kept.push_back(std::move(line));
  }
  WriteFile(scratchPath, Joined(kept));
  // The list is rebuilt from the scratch file, as the scratch copy is the record of the
  // rewrite that a failure part-way leaves behind.
  const std::vector<std::string> copied = AllLines(ReadFile(scratchPath));
  WriteFile(listPath, Joined(copied));
  return static_cast<int>(copied.size());
}

RoomStore::JoinLog RoomStore::OpenJoinLog() { return JoinLog(PathOf(kJoinLogName)); }

void RoomStore::AppendJoinCount(JoinLog& log, int count) {
  const std::string line = FormatCount(count) + "\r\n";
  log.AppendAndClose(line + line);
}

}  // namespace zorim
