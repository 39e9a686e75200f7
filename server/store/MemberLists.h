// MemberLists.h: members lists kept in memory, so that a join neither reads nor searches
// the list's file.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "FileCopies.h"
#include "FileIo.h"

namespace zorim {

// A list is kept with the identity of the file it is a copy of, and only given back while
// the file still has that identity. What is kept is bounded: at most `maxLists` lists and
// about `maxBytes` of memory, the lists used least lately given up first. For one thread.
class MemberLists : public FileCopies {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_set<std::string, Hash, std::equal_to<>>;

 public:
  struct List {
    FileIdentity file;
    std::string bytes;  // the file's bytes
    std::string sent;   // its lines, each with CR LF, when that is not `bytes` itself
    bool framed = true;
    Names names;  // its lines

    const std::string& AsSent() const { return framed ? bytes : sent; }
    bool Has(std::string_view name) const { return names.contains(name); }
    // Appends `name` and a line end to the bytes, as an append to the file does.
    void Append(std::string_view name);
    // Drops every line equal to `name`: `rest` is the other lines, each with CR LF.
    void Remove(std::string_view name, std::string rest);
    // Memory used, roughly.
    std::size_t Footprint() const;
  };

  // A list made from a file's bytes.
  static List Make(const FileIdentity& file, std::string bytes);

  explicit MemberLists(std::size_t maxBytes = std::size_t{64} << 20, std::size_t maxLists = 1024);

  // The list kept for `listFile`, when its file still has the identity `now`. A list
  // whose file changed is forgotten.
  const List* Find(std::string_view listFile, const FileIdentity& now);
  // Whether a list of that many bytes may be small enough to keep.
  bool MayKeep(std::size_t bytes) const { return 2 * bytes <= maxBytes_ && maxLists_ > 0; }
  // Keeps `list` for `listFile`, in place of what was kept, and gives it; gives nullptr,
  // and leaves `list` as it was, when it is too large to keep.
  const List* Keep(std::string_view listFile, List&& list);
  // Takes out the list kept for `listFile` when its file still has the identity `now`, to
  // be changed and kept again.
  std::optional<List> Take(std::string_view listFile, const FileIdentity& now);

  void Forget(std::string_view listFile) override;
  void ForgetAll() override;

  std::size_t Size() const { return lists_.size(); }

 private:
  struct Entry {
    List list;
    std::size_t footprint;
    std::list<std::string>::iterator use;  // its place in uses_
  };
  using Map = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;
  void Drop(Map::iterator it);

  const std::size_t maxBytes_;
  const std::size_t maxLists_;
  std::size_t bytes_ = 0;
  Map lists_;
  std::list<std::string> uses_;  // file names, used last first
};

}  // namespace zorim
