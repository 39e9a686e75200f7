// RoomStore.cpp: the room files and their operations.
#include "RoomStore.h"

#include <utility>
#include <vector>

#include "StoreError.h"
#include "TextFile.h"

namespace zorim {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out.append(line).append("\r\n");
  return out;
}

}  // namespace

RoomStore::RoomStore(std::string chatDir) : dir_(std::move(chatDir)), journal_(dir_) {}

std::string RoomStore::PathOf(std::string_view fileName) const {
  // The limit belongs to the server's own layout, whatever directory a test uses.
  if (kChatDir.size() + fileName.size() > kMaxPath) {
    throw StoreError(dir_ + std::string(fileName.substr(0, 32)) + "...", "path too long");
  }
  return dir_ + std::string(fileName);
}

void RoomStore::ClearDialog(const std::string& dialogFile) {
  ReplaceFile(PathOf(dialogFile), "", Durability::Cached);
}

std::string RoomStore::ReadLastMessage(const std::string& dialogFile) const {
  const std::string data = ReadFile(PathOf(dialogFile));
  return LineReader(data).Next();
}

void RoomStore::WriteLastMessage(const std::string& dialogFile, std::string_view text) {
  std::string data(text);
  data.append("\r\n");
  // The last message is gone with the next post anyway: not worth a flush.
  ReplaceFile(PathOf(dialogFile), data, Durability::Cached);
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
  ReplaceFile(PathOf(membersFile), data, Durability::Synced);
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
  AppendFile(PathOf(membersFile + "s"), line, Durability::Synced);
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
  for (std::string& line : ReadAllLines(ReadFile(listPath))) {
    if (line != name) kept.push_back(std::move(line));
  }
  ReplaceFile(scratchPath, Joined(kept), Durability::Synced);
  // The list is rebuilt from the scratch file, as the scratch copy is the record of the
  // rewrite that a failure part-way leaves behind.
  const std::vector<std::string> copied = ReadAllLines(ReadFile(scratchPath));
  ReplaceFile(listPath, Joined(copied), Durability::Synced);
  return static_cast<int>(copied.size());
}

RoomStore::JoinLog RoomStore::OpenJoinLog() {
  return JoinLog(PathOf(kJoinLogName), Durability::Synced);
}

void RoomStore::AppendJoinCount(JoinLog& log, int count) {
  const std::string line = FormatCount(count) + "\r\n";
  log.AppendAndClose(line + line);
}

}  // namespace zorim

namespace zorim {

RoomStore::MemberChange::MemberChange(RoomJournal& journal, const std::vector<std::string>& restore,
                                      const std::vector<std::string>& truncate)
    : journal_(&journal) {
  journal_->Begin(restore, truncate);
}

RoomStore::MemberChange::~MemberChange() {
  if (!journal_) return;
  try {
    journal_->End();
  } catch (const StoreError&) {
    // The request is failing already; a record left behind is rolled back at the next start.
  }
}

void RoomStore::MemberChange::End() { std::exchange(journal_, nullptr)->End(); }

RoomStore::MemberChange RoomStore::BeginMemberChange(const std::string& membersFile) {
  for (const std::string& name : {membersFile, membersFile + "s", membersFile + "st"}) {
    PathOf(name);  // the same path limit as the operations themselves
  }
  return MemberChange(journal_, {membersFile, membersFile + "s", membersFile + "st"},
                      {std::string(kJoinLogName)});
}

bool RoomStore::Recover() { return journal_.Recover(); }

}  // namespace zorim
