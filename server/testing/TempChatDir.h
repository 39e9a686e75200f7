// TempChatDir.h: a fresh chat directory for one test, removed afterwards.
#pragma once

#include <string>

namespace zorim {

class TempChatDir {
 public:
  TempChatDir();
  ~TempChatDir();
  TempChatDir(const TempChatDir&) = delete;
  TempChatDir& operator=(const TempChatDir&) = delete;

  // The chat directory, ending with "/".
  const std::string& Path() const { return path_; }
  // The folder that holds the chat directory, as a server's working directory.
  const std::string& Root() const { return root_; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // A room as the operator prepares it: count file "0", empty list; plus the join log.
  void MakeRoom(const std::string& room) const;

 private:
  std::string root_;
  std::string path_;
};

}  // namespace zorim
