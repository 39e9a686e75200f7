// FuzzRequestHandler.cpp: feeds arbitrary request lines to the request handler.
// Asserts that no input crashes it and that no file appears outside the chat directory.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LineFraming.h"
#include "RequestHandler.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path root;
  fs::path chatDir;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "zorim-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    chatDir = root / "dialogi";
  }
  void Reset() const {
    fs::remove_all(chatDir);
    fs::create_directory(chatDir);
    Put("r.nms", "2\r\n");
    Put("r.nmss", "ann\r\nbob\r\n");
    Put("r.dlg", "ann:>> hi\r\n");
    Put("ERRORS.txt", "");
  }
  void Put(const char* name, const char* bytes) const {
    FILE* f = std::fopen((chatDir / name).c_str(), "wb");
    std::fputs(bytes, f);
    std::fclose(f);
  }
  void CheckNothingOutside() const {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path() != chatDir) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(chatDir)) {
      // The store's own scratch folder is the one folder allowed in there.
      if (!entry.is_regular_file() && entry.path().filename() != ".tmp") std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  static zorim::ServerState state;
  sandbox.Reset();

  // The host hands over one line, framed as it reads it.
  std::string buffer(reinterpret_cast<const char*>(data), size);
  buffer.push_back('\n');
  std::optional<std::string> line;
  try {
    line = zorim::TakeLine(buffer, zorim::kMaxRequestLine);
  } catch (const zorim::LineTooLong&) {
    return 0;
  }

  zorim::RoomStore store(sandbox.chatDir.string() + "/");
  zorim::BufferedConnection conn(*line);
  try {
    zorim::IdTCPServer1Exception(conn, store, state, size % 2 == 0);
  } catch (const std::exception&) {
    // A failed request is an expected outcome.
  }
  sandbox.CheckNothingOutside();
  return 0;
}
