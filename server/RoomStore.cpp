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

Durability RoomStore::MemberDurability() const {
  return changing_ ? Durability::Cached : Durability::Synced;
}

void RoomStore::DialogReplaced(const std::string& dialogFile, std::string_view firstLine,
                               DialogChange change) {
  if (dialogObserver_) dialogObserver_(dialogFile, firstLine, change);
}

void RoomStore::ClearDialog(const std::string& dialogFile) {
  ReplaceFile(PathOf(dialogFile), "", Durability::Cached);
  DialogReplaced(dialogFile, "", DialogChange::Cleared);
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
  // What a poll reads back: the text up to its first line end, as the reader takes it.
  DialogReplaced(dialogFile, LineReader(data).Next(), DialogChange::Posted);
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
  ReplaceFile(PathOf(membersFile), data, MemberDurability());
}

std::string RoomStore::ReadMemberList(const std::string& membersFile) const {
  return ReadFile(PathOf(membersFile + "s"));
}

bool RoomStore::IsMember(const std::string& membersFile, std::string_view name) const {
  return ContainsLine(ReadMemberList(membersFile), name);
}

void RoomStore::AppendMember(const std::string& membersFile, std::string_view name) {
  std::string line(name);
  line.append("\r\n");
  AppendFile(PathOf(membersFile + "s"), line, MemberDurability());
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
  ReplaceFile(scratchPath, Joined(kept), MemberDurability());
  // The list is rebuilt from the scratch file, as the scratch copy is the record of the
  // rewrite that a failure part-way leaves behind.
  const std::vector<std::string> copied = ReadAllLines(ReadFile(scratchPath));
  ReplaceFile(listPath, Joined(copied), MemberDurability());
  return static_cast<int>(copied.size());
}

RoomStore::JoinLog RoomStore::OpenJoinLog() {
  return JoinLog(PathOf(kJoinLogName), MemberDurability());
}

void RoomStore::AppendJoinCount(JoinLog& log, int count) {
  const std::string line = FormatCount(count) + "\r\n";
  log.AppendAndClose(line + line);
}

}  // namespace zorim

namespace zorim {

RoomStore::MemberChange::MemberChange(RoomStore& store) : store_(&store) {
  store_->changing_ = true;
}

RoomStore::MemberChange::~MemberChange() {
  if (!store_) return;
  store_->changing_ = false;
  try {
    store_->journal_.End();
  } catch (const StoreError&) {
    // The request is failing already; a record left behind is rolled back at the next start.
  }
}

void RoomStore::MemberChange::End() {
  RoomStore* store = std::exchange(store_, nullptr);
  store->changing_ = false;
  try {
    store->journal_.End();
  } catch (const StoreError&) {
    // Not known to be on stable storage, so it must not be confirmed: undone now, rather
    // than confirmed and then undone by the next start.
    try {
      store->journal_.RollBack();
    } catch (const StoreError&) {
      // The record stays, and the next start rolls the change back.
    }
    throw;
  }
}

RoomStore::MemberChange RoomStore::BeginJoin(const std::string& membersFile) {
  const std::string list = membersFile + "s";
  for (const std::string* name : {&membersFile, &list}) PathOf(*name);
  journal_.Begin({membersFile}, {list, std::string(kJoinLogName)});
  return MemberChange(*this);
}

RoomStore::MemberChange RoomStore::BeginLeave(const std::string& membersFile) {
  const std::string list = membersFile + "s";
  const std::string scratch = membersFile + "st";
  for (const std::string* name : {&membersFile, &list, &scratch}) PathOf(*name);
  journal_.Begin({membersFile}, {}, {list, scratch});
  return MemberChange(*this);
}

std::vector<std::string> RoomStore::Recover() { return journal_.Recover(); }

}  // namespace zorim
