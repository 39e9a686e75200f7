// TempChatDir.cpp: temporary chat directories for tests.
#include "TempChatDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorim {

// Makes a uniquely named folder under the system's temporary directory, with the chat directory
// "dialogi/" inside it, and deletes the whole tree on destruction. File names are appended
// straight to the path, which is why it ends with a slash.
TempChatDir::TempChatDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorim-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer, so pattern holds the real name only after this
  // call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  path_ = root_ + "/dialogi/";
  std::filesystem::create_directory(path_);
}

TempChatDir::~TempChatDir() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void TempChatDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string TempChatDir::Read(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  // Throwing here keeps a missing file distinct from an empty one, which reads as "".
  if (!in) throw std::runtime_error("missing test file " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool TempChatDir::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + name);
}

void TempChatDir::MakeRoom(const std::string& room) const {
  Write(room + ".nms", "0");
  Write(room + ".nmss", "");
  // The log is shared by the rooms, so preparing a second room must not wipe it.
  if (!Exists("ERRORS.txt")) Write("ERRORS.txt", "");
}

}  // namespace zorim
