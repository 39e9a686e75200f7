// FuzzRequestHandler.cpp: feeds arbitrary bytes through the server's whole path from a
// connection's bytes to the room files: line framing, the I/O thread's own answers (polls
// from the cache), and the request handler for what goes to the writer. The input is split
// at LF into the lines of successive connections. The chat directory holds a link to a
// file outside, a FIFO and a folder among the rooms.
// Asserts: no crash or hang; no file appears outside the chat directory; nothing is read
// or written through the link; the hostile files stay what they are; and a poll answered
// from the cache gives exactly what the handler reads from the dialog file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DirectoryWatch.h"
#include "LineFraming.h"
#include "PollCache.h"
#include "PublishedState.h"
#include "QuickAnswers.h"
#include "RequestHandler.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "SECRET-OUTSIDE";

struct Sandbox {
  fs::path root;
  fs::path chatDir;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "zorim-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    chatDir = root / "dialogi";
    std::ofstream(root / "secret") << kSecret << "\r\n";
  }
  void Reset() const {
    fs::remove_all(chatDir);
    fs::create_directory(chatDir);
    Put("r.nms", "2\r\n");
    Put("r.nmss", "ann\r\nbob\r\n");
    Put("r.dlg", "ann:>> hi\r\n");
    Put("ERRORS.txt", "");
    Put("f.nms", "0");
    Put("ln.nms", "0");
    // The hostile ones: a link out (as a dialog file and as a list), a FIFO, a folder.
    fs::create_symlink("../secret", chatDir / "ln.dlg");
    fs::create_symlink("../secret", chatDir / "ln.nmss");
    if (::mkfifo((chatDir / "f.dlg").c_str(), 0644) != 0) std::abort();
    if (::mkfifo((chatDir / "f.nmss").c_str(), 0644) != 0) std::abort();
    fs::create_directory(chatDir / "d.dlg");
  }
  void Put(const char* name, const char* bytes) const { std::ofstream(chatDir / name) << bytes; }
  void Check() const {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path() != chatDir && entry.path().filename() != "secret") std::abort();
    }
    std::stringstream secret;
    secret << std::ifstream(root / "secret").rdbuf();
    if (secret.str() != std::string(kSecret) + "\r\n") std::abort();
    for (const char* link : {"ln.dlg", "ln.nmss"}) {
      if (!fs::is_symlink(chatDir / link)) std::abort();
    }
    for (const char* fifo : {"f.dlg", "f.nmss"}) {
      if (!fs::is_fifo(fs::symlink_status(chatDir / fifo))) std::abort();
    }
    if (!fs::is_directory(fs::symlink_status(chatDir / "d.dlg"))) std::abort();
    for (const auto& entry : fs::directory_iterator(chatDir)) {
      const std::string name = entry.path().filename().string();
      const bool hostile = name == "ln.dlg" || name == "ln.nmss" || name == "f.dlg" ||
                           name == "f.nmss" || name == "d.dlg" || name == ".tmp";
      if (!hostile && !fs::is_regular_file(fs::symlink_status(entry.path()))) std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  sandbox.Reset();
  zorim::RoomStore store(sandbox.chatDir.string() + "/");
  zorim::ServerState state;
  zorim::PollCache cache;
  zorim::PublishedState published;
  zorim::DirectoryWatch watch(store.Dir(), cache);
  store.ObserveDialogs(
      [&cache](const std::string& file, std::string_view line) { cache.Set(file, line); });
  const zorim::QuickAnswers answers(store, cache, published, true);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string reply;
  for (int connections = 0; !input.empty() && connections < 16; ++connections) {
    const std::size_t lf = input.find('\n');
    std::string bytes(input.substr(0, lf == std::string_view::npos ? input.size() : lf + 1));
    input.remove_prefix(bytes.size());
    if (bytes.back() != '\n') bytes.push_back('\n');  // the last connection's line ends too
    std::optional<std::string_view> line;
    try {
      line = zorim::PeekLine(bytes, zorim::kMaxRequestLine);
    } catch (const zorim::LineTooLong&) {
      continue;  // refused before anything is done
    }
    const bool trusted = watch.CatchUp();
    const zorim::Route route = answers.Answer(*line, trusted, reply);
    if (route == zorim::Route::Answered) {
      // The handler, reading the files, must say exactly what was answered from memory.
      zorim::BufferedConnection direct{std::string(*line)};
      state.LastJoined = published.LastJoined();
      state.LastLeft = published.LastLeft();
      try {
        zorim::IdTCPServer1Exception(direct, store, state, false);
      } catch (const std::exception&) {
      }
      if (direct.Output() != reply) std::abort();
    } else {
      zorim::BufferedConnection conn{std::string(*line)};
      try {
        zorim::IdTCPServer1Exception(conn, store, state, line->size() % 2 == 0);
      } catch (const std::exception&) {
        // A failed request is an expected outcome.
      }
      published.Publish(state);
      reply = conn.Output();
    }
    if (reply.find(kSecret) != std::string::npos) std::abort();
    sandbox.Check();
  }
  return 0;
}
