// FileIo.h: whole-file reads, writes and appends that close their file before returning.
#pragma once

#include <string>
#include <string_view>

namespace zorim {

// All of a file's bytes. Throws StoreError when it is missing or unreadable.
std::string ReadFile(const std::string& path);

// Creates or truncates the file and writes `data`. Throws StoreError on any failure; the
// file keeps what was written up to it.
void WriteFile(const std::string& path, std::string_view data);

// Appends `data` to an existing file in one write. Throws StoreError when it is missing.
void AppendFile(const std::string& path, std::string_view data);

// A file opened for appending and held open until its one append, or until destroyed.
class AppendHandle {
 public:
  // Throws StoreError when the file is missing.
  explicit AppendHandle(std::string path);
  ~AppendHandle();
  AppendHandle(AppendHandle&& other) noexcept;
  AppendHandle(const AppendHandle&) = delete;
  AppendHandle& operator=(const AppendHandle&) = delete;
  AppendHandle& operator=(AppendHandle&&) = delete;

  // Appends `data` and closes the file. Throws StoreError on failure.
  void AppendAndClose(std::string_view data);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zorim
