// MemberLists.cpp: the members lists in memory.
#include "MemberLists.h"

#include <utility>

#include "TextFile.h"

namespace zorim {
namespace {

// What a kept name costs besides its bytes: the set's node, hash and bucket.
constexpr std::size_t kPerName = 64;

}  // namespace

MemberLists::List MemberLists::Make(const FileIdentity& file, std::string bytes) {
  List list;
  list.file = file;
  list.framed = FramedAsSent(bytes);
  LineReader reader(bytes);
  while (!reader.AtEnd()) {
    std::string name = reader.Next();
    if (!list.framed) list.sent.append(name).append("\r\n");
    list.names.insert(std::move(name));
  }
  list.bytes = std::move(bytes);
  return list;
}

void MemberLists::List::Append(std::string_view name) {
  std::string line(name);
  line.append("\r\n");
  if (framed && FramedAsSent(line)) {
    // The lines before are whole, so the new one is read back as it was written.
    bytes.append(line);
    names.emplace(name);
    return;
  }
  // A line end missing at the end, or a CR or end-of-data byte in the name: the lines read
  // back are not simply the old ones and this one.
  bytes.append(line);
  *this = Make(file, std::move(bytes));
}

void MemberLists::List::Remove(std::string_view name, std::string rest) {
  names.erase(std::string(name));
  bytes = std::move(rest);
  sent.clear();
  framed = true;
}

std::size_t MemberLists::List::Footprint() const {
  return bytes.capacity() + sent.capacity() + names.size() * kPerName + bytes.size();
}

MemberLists::MemberLists(std::size_t maxBytes, std::size_t maxLists)
    : maxBytes_(maxBytes), maxLists_(maxLists) {}

const MemberLists::List* MemberLists::Find(std::string_view listFile, const FileIdentity& now) {
  const auto it = lists_.find(listFile);
  if (it == lists_.end()) return nullptr;
  if (!(it->second.list.file == now)) {
    Drop(it);
    return nullptr;
  }
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return &it->second.list;
}

std::optional<MemberLists::List> MemberLists::Take(std::string_view listFile,
                                                   const FileIdentity& now) {
  if (!Find(listFile, now)) return std::nullopt;
  const auto it = lists_.find(listFile);
  List list = std::move(it->second.list);
  Drop(it);
  return list;
}

const MemberLists::List* MemberLists::Keep(std::string_view listFile, List&& list) {
  Forget(listFile);
  const std::size_t footprint = list.Footprint();
  if (footprint > maxBytes_ || maxLists_ == 0) return nullptr;
  while (!uses_.empty() && (bytes_ + footprint > maxBytes_ || lists_.size() >= maxLists_)) {
    Drop(lists_.find(uses_.back()));
  }
  uses_.emplace_front(listFile);
  const auto it =
      lists_.emplace(std::string(listFile), Entry{std::move(list), footprint, uses_.begin()}).first;
  bytes_ += footprint;
  return &it->second.list;
}

void MemberLists::Forget(std::string_view listFile) {
  const auto it = lists_.find(listFile);
  if (it != lists_.end()) Drop(it);
}

void MemberLists::ForgetAll() {
  lists_.clear();
  uses_.clear();
  bytes_ = 0;
}

void MemberLists::Drop(Map::iterator it) {
  bytes_ -= it->second.footprint;
  uses_.erase(it->second.use);
  lists_.erase(it);
}

}  // namespace zorim
