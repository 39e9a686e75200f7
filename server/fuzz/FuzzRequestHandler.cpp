// FuzzRequestHandler.cpp: feeds arbitrary bytes through the server's whole path from a
// connection's bytes to the room files: line framing, the I/O thread's own answers (polls
// from the cache, history polls from the room history), and the request handler for what
// goes to the writer. The input is split at LF into the lines of successive connections.
// The chat directory holds a link to a file outside, a FIFO and a folder among the rooms,
// a history cut short, and a link out in the history folder.
// Asserts: no crash or hang; no file appears outside the chat directory; nothing is read
// or written through the links; the hostile files stay what they are; a poll answered
// from the cache gives exactly what the handler reads from the dialog file, and never
// starts with byte 26; the probe gets its one reply; and an extended poll fails exactly
// when the plain poll of its room fails, and otherwise lists the room's posts as they
// were taken, numbered on from the history the room had; a held poll waits only when its
// room has nothing after its number, and is due, with the posts it missed, once its room
// has a post; the member list line gets the list file's lines, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DirectoryWatch.h"
#include "Fields.h"
#include "HistoryAnswers.h"
#include "HistoryLines.h"
#include "JoinReply.h"
#include "LineFraming.h"
#include "PollCache.h"
#include "PublishedState.h"
#include "QuickAnswers.h"
#include "RequestHandler.h"
#include "RoomDirectory.h"
#include "RoomHistory.h"
#include "RoomListLines.h"
#include "TextFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "SECRET-OUTSIDE";
// The history "r.dlg" starts with: three posts, then a record cut short.
constexpr const char* kHistoryOfR = "ZH1 00000000000000aa\r\n1 one\r\n2 two\r\n3 three\r\n4 fo";
constexpr std::uint64_t kHistoryOfRNewest = 3;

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
    fs::create_directory(chatDir / ".history");
    Put(".history/r.dlg", kHistoryOfR);
    Put("h.dlg", "");
    fs::create_symlink("../../secret", chatDir / ".history" / "h.dlg");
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
    if (!fs::is_symlink(chatDir / ".history" / "h.dlg")) std::abort();
    for (const auto& entry : fs::directory_iterator(chatDir / ".history")) {
      const std::string name = entry.path().filename().string();
      if (name != "h.dlg" && name != ".tmp" &&
          !fs::is_regular_file(fs::symlink_status(entry.path()))) {
        std::abort();
      }
    }
    for (const auto& entry : fs::directory_iterator(chatDir)) {
      const std::string name = entry.path().filename().string();
      const bool hostile = name == "ln.dlg" || name == "ln.nmss" || name == "f.dlg" ||
                           name == "f.nmss" || name == "d.dlg" || name == ".tmp" ||
                           name == ".history";
      if (!hostile && !fs::is_regular_file(fs::symlink_status(entry.path()))) std::abort();
    }
  }
};

// The reply lists the posts after `poll.after` (the room held `base` posts before this
// input), oldest first, each as it was taken.
void CheckHistoryReply(const std::string& reply, const zorim::HistoryPoll& poll, std::uint64_t base,
                       const std::vector<std::string>& posted) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < reply.size();) {
    const std::size_t end = reply.find("\r\n", pos);
    if (end == std::string::npos) std::abort();
    lines.push_back(std::string_view(reply).substr(pos, end - pos));
    pos = end + 2;
  }
  const auto header = zorim::ParseHistoryHeader(lines.at(0));
  if (!header || header->newest != base + posted.size()) std::abort();
  std::uint64_t expectedCount = 0;
  if (poll.after && *poll.after < header->newest) expectedCount = header->newest - *poll.after;
  expectedCount = std::min<std::uint64_t>(expectedCount, zorim::kMaxHistoryEntries);
  if (header->count != expectedCount || lines.size() != 1 + header->count) std::abort();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto entry = zorim::ParseHistoryEntry(lines[i]);
    if (!entry || entry->seq != *poll.after + i) std::abort();
    if (entry->seq > base && entry->text != posted.at(entry->seq - base - 1)) std::abort();
  }
}

// A confirmed join's reply ("Y" or "YP", the count, the list) lists the members file's lines
// as they stand after it, though the store answers from the list it keeps in memory.
void CheckJoinReply(const fs::path& chatDir, std::string_view line, const std::string& reply) {
  if (line.empty() || line.front() != '+' || reply.front() != 'Y') return;
  const std::size_t status = reply.find("\r\n");
  const std::size_t count = reply.find("\r\n", status + 2);
  if (count == std::string::npos) return;  // not confirmed
  // A confirmed join is a whole join reply, holding the name that joined.
  const std::string name = zorim::ParseFields(line, 2, 4).fields.at(2);
  if (!zorim::ReadJoinReply(reply, name)) std::abort();
  const std::string membersFile(line.substr(1, line.find('+', 1) - 1));
  std::ifstream in(chatDir / (membersFile + "s"), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string asSent;
  for (const std::string& member : zorim::ReadAllLines(bytes.str())) asSent += member + "\r\n";
  if (reply.substr(count + 2) != asSent) std::abort();
}

// The member list's reply: its header's count and GEN, then the list file's lines, as
// they stand; or nothing, when the list cannot be read (and never through a link or a FIFO).
void CheckMembersReply(const fs::path& chatDir, const zorim::Room& room, const std::string& reply) {
  const std::string listFile = room.membersFile + "s";
  if (listFile == "ln.nmss" || listFile == "f.nmss") {
    if (!reply.empty()) std::abort();
    return;
  }
  if (reply.empty()) return;
  const std::size_t end = reply.find("\r\n");
  if (end == std::string::npos) std::abort();
  const auto header = zorim::ParseMembersHeader(std::string_view(reply).substr(0, end));
  if (!header) std::abort();
  std::ifstream in(chatDir / listFile, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string asSent;
  std::size_t count = 0;
  for (const std::string& member : zorim::ReadAllLines(bytes.str())) {
    asSent += member + "\r\n";
    ++count;
  }
  if (reply.substr(end + 2) != asSent || header->second != count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  sandbox.Reset();
  zorim::RoomStore store(sandbox.chatDir.string() + "/");
  zorim::ServerState state;
  zorim::PollCache cache;
  zorim::PublishedState published;
  zorim::DirectoryWatch watch(store.Dir(), cache);
  zorim::RoomHistory history(store.Dir());
  const zorim::HistoryAnswers historyAnswers(history);
  // Every post as it was taken, per room, for the history replies to be checked against.
  std::map<std::string, std::vector<std::string>> posts;
  store.ObserveDialogs(
      [&](const std::string& file, std::string_view line, zorim::RoomStore::DialogChange change) {
        cache.Set(file, line);
        if (change != zorim::RoomStore::DialogChange::Posted) return;
        history.Append(file, line);
        posts[file].emplace_back(line);
      });
  const zorim::QuickAnswers answers(store, cache, published, true, &historyAnswers);
  struct Waiting {
    zorim::HistoryPoll poll;
    zorim::HeldPoll held;
    std::size_t postsThen;
  };
  std::vector<Waiting> waiting;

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
    zorim::HeldPoll held;
    const zorim::Route route = answers.Answer(*line, trusted, reply, &held).route;
    if (route == zorim::Route::Hold) {
      const auto poll = zorim::ParseHistoryPoll(*line);
      if (!poll || !poll->wait || held.dialogFile != poll->dialogFile ||
          held.after != poll->after) {
        std::abort();
      }
      // What it would be answered with should it not wait: nothing after its number.
      const std::uint64_t base = poll->dialogFile == "r.dlg" ? kHistoryOfRNewest : 0;
      CheckHistoryReply(reply, *poll, base, posts[poll->dialogFile]);
      if (reply.find("\r\n") + 2 != reply.size()) std::abort();
      waiting.push_back({*poll, held, posts[poll->dialogFile].size()});
      sandbox.Check();
      continue;
    }
    if (route == zorim::Route::Answered) {
      // The handler, reading the files, must say exactly what was answered from memory.
      zorim::BufferedConnection direct{std::string(*line)};
      state.LastJoined = published.LastJoined();
      state.LastLeft = published.LastLeft();
      try {
        zorim::IdTCPServer1Exception(direct, store, state, false);
      } catch (const std::exception&) {
      }
      if (zorim::IsHistoryProbe(*line)) {
        if (reply != std::string(zorim::kHistoryProbeReply) + "\r\n") std::abort();
      } else if (const auto poll = zorim::ParseHistoryPoll(*line)) {
        // Room h's history is a link, which is never read through: its history polls fail
        // (closed with no reply) while its plain polls answer.
        const bool unreadable = poll->dialogFile == "h.dlg";
        if (!unreadable && reply.empty() != direct.Output().empty()) std::abort();
        if (unreadable && !reply.empty()) std::abort();
        if (!reply.empty()) {
          const std::uint64_t base = poll->dialogFile == "r.dlg" ? kHistoryOfRNewest : 0;
          CheckHistoryReply(reply, *poll, base, posts[poll->dialogFile]);
        }
      } else if (const auto room = zorim::ParseMembersLine(*line)) {
        CheckMembersReply(sandbox.chatDir, *room, reply);
      } else if (zorim::IsRoomListLine(*line)) {
        // The plain handler refuses it; the host lists what the directory holds now.
        if (!direct.Output().empty()) std::abort();
        if (reply != zorim::RoomListReply(zorim::ListRooms(sandbox.chatDir.string() + "/")))
          std::abort();
      } else {
        if (direct.Output() != reply) std::abort();
        if (!reply.empty() && reply.front() == zorim::kHistoryMark) std::abort();
      }
    } else {
      zorim::BufferedConnection conn{std::string(*line)};
      try {
        zorim::IdTCPServer1Exception(conn, store, state, line->size() % 2 == 0);
      } catch (const std::exception&) {
        // A failed request is an expected outcome.
      }
      published.Publish(state);
      reply = conn.Output();
      if (!reply.empty()) CheckJoinReply(sandbox.chatDir, *line, reply);
      // A post to a held poll's room makes it due, with what it missed.
      for (auto it = waiting.begin(); it != waiting.end();) {
        const std::vector<std::string>& roomPosts = posts[it->poll.dialogFile];
        if (roomPosts.size() == it->postsThen) {
          ++it;
          continue;
        }
        std::string answer;
        const std::optional<zorim::HistoryHeader> now = historyAnswers.Compose(it->held, answer);
        if (!now || !zorim::HistoryAnswers::Due(it->held, *now)) std::abort();
        const std::uint64_t base = it->poll.dialogFile == "r.dlg" ? kHistoryOfRNewest : 0;
        CheckHistoryReply(answer, it->poll, base, roomPosts);
        it = waiting.erase(it);
      }
    }
    if (reply.find(kSecret) != std::string::npos) std::abort();
    sandbox.Check();
  }
  return 0;
}
