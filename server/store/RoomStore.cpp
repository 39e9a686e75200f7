// RoomStore.cpp: the room files and their operations.
#include "RoomStore.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "StoreError.h"
#include "TextFile.h"

namespace zorim {
namespace {

// The lines of a file's bytes, read as LineReader reads them, each followed by CR LF.
std::string LinesAsSent(std::string data) {
  if (FramedAsSent(data)) return data;
  std::string out;
  LineReader reader(data);
  while (!reader.AtEnd()) out.append(reader.Next()).append("\r\n");
  return out;
}

// The lines of a file's bytes, as LineReader reads them, except those equal to `name`,
// each followed by CR LF.
std::string WithoutLine(std::string_view data, std::string_view name) {
  std::string out;
  if (FramedAsSent(data)) {
    // Every line ends with CR LF, and holds no CR: each is compared in place.
    out.reserve(data.size());
    for (std::size_t pos = 0; pos < data.size();) {
      const std::size_t cr = data.find('\r', pos);
      if (data.substr(pos, cr - pos) != name) out.append(data.substr(pos, cr + 2 - pos));
      pos = cr + 2;
    }
    return out;
  }
  LineReader reader(data);
  while (!reader.AtEnd()) {
    const std::string line = reader.Next();
    if (line != name) out.append(line).append("\r\n");
  }
  return out;
}

}  // namespace

RoomStore::RoomStore(std::string chatDir) : dir_(std::move(chatDir)), journal_(dir_) {
  try {
    watch_ = std::make_unique<DirectoryWatch>(dir_, reports_);
  } catch (const std::runtime_error&) {
    // No inotify to be had: every list is read from its file.
  }
}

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

bool RoomStore::CopiesCurrent() {
  if (!watch_ || !watch_->CatchUp()) return false;
  reports_.ApplyTo(lists_);
  return true;
}

std::optional<MemberLists::List> RoomStore::TakeKept(const std::string& listFile) {
  if (!CopiesCurrent()) return std::nullopt;
  const auto now = IdentityOf(PathOf(listFile));
  if (!now) return std::nullopt;
  return lists_.Take(listFile, *now);
}

const MemberLists::List* RoomStore::CurrentList(const std::string& listFile, std::string& unkept) {
  const std::string path = PathOf(listFile);
  if (!CopiesCurrent()) {
    unkept = ReadFile(path);
    return nullptr;
  }
  if (const auto now = IdentityOf(path)) {
    if (const MemberLists::List* kept = lists_.Find(listFile, *now)) return kept;
  }
  FileIdentity read;
  unkept = ReadFile(path, read);
  // A size that differs from the bytes read: the file was being written meanwhile.
  if (static_cast<std::size_t>(read.size) != unkept.size() || !lists_.MayKeep(unkept.size())) {
    return nullptr;
  }
  MemberLists::List list = MemberLists::Make(read, std::move(unkept));
  if (const MemberLists::List* kept = lists_.Keep(listFile, std::move(list))) return kept;
  unkept = std::move(list.bytes);
  return nullptr;
}

bool RoomStore::IsMember(const std::string& membersFile, std::string_view name) {
  std::string unkept;
  const MemberLists::List* list = CurrentList(membersFile + "s", unkept);
  return list ? list->Has(name) : ContainsLine(unkept, name);
}

namespace {

// Tells a list's observer that the list changed when the scope ends, however it ends.
class ListChange {
 public:
  ListChange(const RoomStore::ListObserver& observer, const std::string& listFile)
      : observer_(observer), listFile_(listFile) {}
  ~ListChange() {
    if (observer_) observer_(listFile_);
  }
  ListChange(const ListChange&) = delete;
  ListChange& operator=(const ListChange&) = delete;

 private:
  const RoomStore::ListObserver& observer_;
  const std::string& listFile_;
};

}  // namespace

void RoomStore::AppendMember(const std::string& membersFile, std::string_view name) {
  const std::string listFile = membersFile + "s";
  const ListChange told(listObserver_, listFile);
  std::optional<MemberLists::List> kept = TakeKept(listFile);
  std::string line(name);
  line.append("\r\n");
  const AppendedFile appended = AppendFile(PathOf(listFile), line, MemberDurability());
  // The watch reports this append too: taken in now, while the list is out of its reach.
  if (kept && kept->file == appended.before && CopiesCurrent()) {
    kept->Append(name);
    kept->file = appended.after;
    lists_.Keep(listFile, std::move(*kept));
  }
}

std::string_view RoomStore::MemberListAsSent(const std::string& membersFile) {
  if (const MemberLists::List* list = CurrentList(membersFile + "s", sent_)) {
    return list->AsSent();
  }
  sent_ = LinesAsSent(std::move(sent_));
  return sent_;
}

void RoomStore::ListMembers(const std::string& membersFile,
                            const std::function<void(const std::string&)>& each) const {
  const std::string data = ReadFile(PathOf(membersFile + "s"));
  LineReader reader(data);
  while (!reader.AtEnd()) each(reader.Next());
}

int RoomStore::RemoveMember(const std::string& membersFile, std::string_view name) {
  const std::string listFile = membersFile + "s";
  const ListChange told(listObserver_, listFile);
  const std::string listPath = PathOf(listFile);
  const std::string scratchPath = PathOf(membersFile + "st");
  std::optional<MemberLists::List> kept = TakeKept(listFile);
  const std::string rest =
      kept ? WithoutLine(kept->bytes, name) : WithoutLine(ReadFile(listPath), name);
  ReplaceFile(scratchPath, rest, MemberDurability());
  // The list is rebuilt from the scratch file, as the scratch copy is the record of the
  // rewrite that a failure part-way leaves behind.
  std::string list = LinesAsSent(ReadFile(scratchPath));
  const auto left = static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  std::optional<FileIdentity> replaced;
  ReplaceFile(listPath, list, MemberDurability(), &replaced);
  // The watch reports these replacements too: taken in before the new list is kept.
  if (replaced && CopiesCurrent()) {
    if (kept && list == rest) {
      kept->Remove(name, std::move(list));
      kept->file = *replaced;
      lists_.Keep(listFile, std::move(*kept));
    } else if (lists_.MayKeep(list.size())) {
      lists_.Keep(listFile, MemberLists::Make(*replaced, std::move(list)));
    }
  }
  return left;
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
  // Whatever was kept may hold a part of the change.
  store_->lists_.ForgetAll();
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
    store->lists_.ForgetAll();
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
  // The journal's link to the list changes its time of change, not its lines: a list kept
  // for it stays kept.
  std::optional<MemberLists::List> kept = TakeKept(list);
  journal_.Begin({membersFile}, {}, {list, scratch});
  if (kept && CopiesCurrent()) {
    if (const auto linked = IdentityOf(PathOf(list))) {
      kept->file = *linked;
      lists_.Keep(list, std::move(*kept));
    }
  }
  return MemberChange(*this);
}

std::vector<std::string> RoomStore::Recover() {
  lists_.ForgetAll();
  return journal_.Recover();
}

}  // namespace zorim
