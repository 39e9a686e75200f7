// HistoryHostTest.cpp: the server with history against the plain protocol: plain peers see
// no difference, nothing posted looks like history, and history polls fail as polls do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HistoryLines.h"
#include "HistoryReply.h"
#include "LoopbackClient.h"
#include "RequestHandler.h"
#include "ServerHost.h"
#include "TempChatDir.h"

namespace zorim {
namespace fs = std::filesystem;
namespace {

// First line of a hand-made history file. Entries are appended to it as number, space, text and CR
// LF, as in "1 ghost".
constexpr const char* kSeedHeader = "ZH1 00000000000000c7\r\n";

// The regular files of a chat directory and their bytes; folders are left out.
std::map<std::string, std::string> Files(const TempChatDir& dir) {
  std::map<std::string, std::string> files;
  // The walk does not go down into folders, so what `.history` holds never counts as a difference
  // between the two directories.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    // symlink_status looks at the entry itself: a link is skipped even when it leads to a regular
    // file.
    if (!fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
    const std::string name = entry.path().filename().string();
    files[name] = dir.Read(name);
  }
  return files;
}

// A server with history over loopback, and beside it the plain request handler on a twin
// chat directory that has never had a history (only the two folders each server makes).
class Servers {
 public:
  // Both sides get both folders, so that polls naming `.history` or `.tmp` meet the same thing on
  // each. It also lets a test write into `.history` before the server starts.
  Servers() {
    for (const TempChatDir* d : {&dir, &twin}) {
      fs::create_directory(d->Path() + ".history");
      fs::create_directory(d->Path() + ".tmp");
    }
  }

  void Start() {
    // The host holds a reference to the server, so it has to go before the next line replaces the
    // server. On the first call there is nothing to reset.
    host.reset();
    server = std::make_unique<Server>(dir.Path());
    // Port 0 lets the system pick a free port; `Ask` gets the number from the host.
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->Start();
  }
  void MakeRoomInBoth(const std::string& room) {
    dir.MakeRoom(room);
    twin.MakeRoom(room);
  }
  std::string Ask(const std::string& line) { return Exchange(host->Port(), line + "\r\n"); }
  std::string AskTwin(const std::string& line) {
    BufferedConnection conn(line);
    try {
      // The twin's store and state live as long as this object, because a reply can depend on
      // earlier requests, as ":<<" does. To stay comparable, both sides need the same lines in the
      // same order.
      IdTCPServer1Exception(conn, twinStore, twinState, false);
    } catch (const std::exception&) {
      // A failed request: what was written still goes out.
    }
    return conn.Output();
  }
  // Asks for the entries numbered above `after`; without a value the reply carries the header and
  // no entries. The result is empty when the reply does not read as a history reply.
  std::optional<HistoryReply> History(const std::string& room, std::optional<std::uint64_t> after) {
    return ReadHistoryReply(Ask(HistoryPollLine(RoomFiles(room), after)));
  }

  // The order of the members matters: twinStore is built from twin.Path(), and destruction runs
  // backwards, so the host ends before its server, and both before the directories are gone.
  TempChatDir dir;
  TempChatDir twin;

 private:
  RoomStore twinStore{twin.Path()};
  ServerState twinState;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

TEST(HistoryHostTest, PlainLinesGetPlainRepliesAndFileEffectsWhateverTheHistoryHolds) {
  std::string fullHistory = kSeedHeader;
  for (int seq = 1; seq <= 2000; ++seq) fullHistory += std::to_string(seq) + " old\r\n";
  const struct {
    const char* what;
    // nullopt writes no file at all, which is a different case from an empty one.
    std::optional<std::string> history;  // of room r
  } seeds[] = {
      {"no history", std::nullopt},
      {"a history", std::string(kSeedHeader) + "1 ann:>> old\r\n2 bob:>> older\r\n"},
      {"a damaged history", "ZH1 zz\r\n\032zh 1 1 1\r\ngarbage"},
      {"a full history file", fullHistory},
  };
  // One pair of servers takes these in order, and later lines build on earlier ones: the second
  // join finds the name ann taken, the second ":<<" comes right after a leave, and n.dlg is polled
  // once a post has made it.
  const std::vector<std::string> lines = {
      "+r.nms+r.dlg+ann++",
      "+r.nms+r.dlg+ann++",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+ann:>> hi",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+ann:>> hi",
      "?r.nms+r.dlg+text after the fields",
      "?r.nms+r.dlg+after 1",
      "r.nms+r.dlg+bob:>> 1+1=2",
      ":>>",
      ":<<",
      "?r.nms+r.dlg+",
      "+r.nms+r.dlg+bob++",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+\032zh 0000000000000001 9 0",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+zorim-history 1",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+a\rb\r",
      "?r.nms+r.dlg+",
      "r.nms+r.dlg+",
      "?r.nms+r.dlg+",
      "-r.nms+r.dlg+ann+",
      ":<<",
      "OTK/\\",
      "",
      ":>>x",
      "?r.nms+nope.dlg+",
      "?r.nms+../x+",
      "?r.nms+r.dlg",
      "?zorim-history+..+",
      "?zorim-history+.+x",
      "?zorim-history+x.dlg+",
      "?r.nms+.history+",
      "r.nms+.history+x",
      "+r.nms+.history+eve++",
      "?r.nms+.tmp+",
      "r.nms+r.dlg+" + std::string(16000, 'x'),
      "?r.nms+r.dlg+",
      "n.nms+n.dlg+the first post makes the file",
      "?n.nms+n.dlg+",
      "-r.nms+r.dlg+bob+",
      "?r.nms+r.dlg+",
  };
  for (const auto& seed : seeds) {
    Servers s;
    s.MakeRoomInBoth("r");
    // Written before the start, so the server comes up with the file in place. The twin gets none.
    if (seed.history) s.dir.Write(".history/r.dlg", *seed.history);
    s.Start();
    for (const std::string& line : lines) {
      const std::string label = std::string(seed.what) + ": " + line.substr(0, 60);
      EXPECT_EQ(s.Ask(line), s.AskTwin(line)) << label;
      // Compared after each line, so a difference is reported with the line that caused it.
      EXPECT_EQ(Files(s.dir), Files(s.twin)) << label;
    }
  }
}

TEST(HistoryHostTest, HostilePostsNeverLookLikeHistory) {
  Servers s;
  // The long texts stay under the line limit of 16383 bytes: the prefix "r.nms+r.dlg+" takes 12,
  // so the longest line here is 12 + 16300 + 4 = 16316.
  const std::vector<std::string> texts = {
      "\032zh 0123456789abcdef 5 1",
      "\032zorim-history 1",
      "zorim-history 1",
      "zh 0123456789abcdef 5 1",
      "\x1A",
      "\r\032zh 0123456789abcdef 1 0",
      "x\032zh 0123456789abcdef 1 0",
      "a\rb",
      "\rzh 0123456789abcdef 1 0",
      "abc\r",
      "1 fake entry",
      "?zorim-history+.+",
      "ann:>> 1+1=2+",
      "",
      std::string(16300, 'L'),
      std::string(16300, '\r') + "tail",
  };
  s.MakeRoomInBoth("r");
  s.Start();
  std::vector<std::string> shown;  // what a plain poll showed after each post
  for (const std::string& text : texts) {
    const std::string post = "r.nms+r.dlg+" + text;
    EXPECT_EQ(s.Ask(post), s.AskTwin(post));
    const std::string plain = s.Ask("?r.nms+r.dlg+");
    EXPECT_EQ(plain, s.AskTwin("?r.nms+r.dlg+")) << text.substr(0, 40);
    // Must hold before going on: front() needs a byte, and size() - 2 would wrap around on an
    // empty reply.
    ASSERT_TRUE(plain.ends_with("\r\n"));
    EXPECT_NE(plain.front(), kHistoryMark) << text.substr(0, 40);
    EXPECT_FALSE(ParseHistoryHeader(plain.substr(0, plain.size() - 2)));
    shown.push_back(plain.substr(0, plain.size() - 2));
    // Post n gets number n, so asking after n - 1 brings back just the latest: after the first
    // post, `shown` has one element and the poll asks after 0.
    const auto latest = s.History("r", shown.size() - 1);
    ASSERT_TRUE(latest) << text.substr(0, 40);
    ASSERT_EQ(latest->entries.size(), 1u);
    // The expected text is what the plain poll showed, not what was posted, so the two views are
    // held to each other even where a text contains CR.
    EXPECT_EQ(latest->entries[0].text, shown.back()) << text.substr(0, 40);
  }
  const auto all = s.History("r", 0);
  ASSERT_TRUE(all);
  // The empty post takes a number too.
  EXPECT_EQ(all->header.newest, texts.size());
  ASSERT_EQ(all->entries.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(all->entries[i].seq, i + 1);
    EXPECT_EQ(all->entries[i].text, shown[i]);
  }
  EXPECT_EQ(s.Ask(std::string(kHistoryProbeLine)), std::string(kHistoryProbeReply) + "\r\n");
}

// A held poll reaches only a server that named version 2, and the member list's lines one
// that named version 3; should one reach a plain server all the same, that server takes it
// for a plain poll, and answers at once.
TEST(HistoryHostTest, HeldPollIsAPlainPollToAPlainServer) {
  Servers s;
  s.MakeRoomInBoth("r");
  s.Start();
  for (const char* post : {"r.nms+r.dlg+ann:>> one", "r.nms+r.dlg+ann:>> two"}) {
    s.Ask(post);
    s.AskTwin(post);
  }
  // Post 2 is already there when this asks for what follows 1, so the history server has an entry
  // to give and need not hold the poll.
  const std::string held = HeldPollLine(RoomFiles("r"), 1);
  for (const std::string& line :
       {held, HeldPollLine(RoomFiles("r"), 1, 12345), MembersLine(RoomFiles("r"))}) {
    EXPECT_EQ(s.AskTwin(line), "ann:>> two\r\n") << line;
  }
  const auto reply = ReadHistoryReply(s.Ask(held));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->entries.size(), 1u);
  EXPECT_EQ(reply->entries[0].text, "ann:>> two");
}

TEST(HistoryHostTest, HistoryPollFailsWhereThePlainPollFails) {
  Servers s;
  s.dir.MakeRoom("r");
  s.dir.Write("r.dlg", "");
  // A history with no dialog file beside it: a history poll that looked at the history alone would
  // answer with the ghost entry.
  s.dir.Write(".history/gone.dlg", std::string(kSeedHeader) + "1 ghost\r\n");
  fs::create_directory(s.dir.Path() + "d.dlg");
  // The target is relative to the link's own folder, so the link leads to the good r.dlg.
  fs::create_symlink("r.dlg", s.dir.Path() + "ln.dlg");
  // Opening a FIFO for reading normally blocks until a writer comes, so a poll that did so would
  // hang.
  ASSERT_EQ(::mkfifo((s.dir.Path() + "f.dlg").c_str(), 0644), 0);
  s.Start();
  for (const char* dialog : {"r.dlg", "gone.dlg", "d.dlg", "ln.dlg", "f.dlg", ".", "..", "../r.dlg",
                             "a/b", "", ".history", ".tmp"}) {
    const std::string poll = std::string("?r.nms+") + dialog + "+";
    // No outcome is written down per name; the plain poll decides. An empty reply means failure,
    // since a poll that works sends at least CR LF, even for an empty message.
    const bool plainFails = s.Ask(poll).empty();
    // Octal escapes end after three digits. Written as \x1A, the escape would swallow the "af" of
    // "after" as further hex digits.
    for (const char* trailer : {"\032after 0", "\032after"}) {
      const std::string reply = s.Ask(poll + trailer);
      EXPECT_EQ(reply.empty(), plainFails) << dialog << trailer;
      if (!reply.empty()) {
        EXPECT_TRUE(ReadHistoryReply(reply)) << dialog;
      }
    }
  }
  // The one line a plain server refuses and a history server answers.
  EXPECT_EQ(s.Ask("?zorim-history+.+"), std::string(kHistoryProbeReply) + "\r\n");
}

TEST(HistoryHostTest, OnlyPostsAreNumberedAndARestartGoesOn) {
  Servers s;
  s.dir.MakeRoom("r");
  s.Start();
  EXPECT_EQ(s.Ask("+r.nms+r.dlg+ann++"), "Y\r\n1\r\nann\r\n");
  // The join before this took no number, so the newest is still 0.
  const auto empty = s.History("r", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->header.newest, 0u);
  for (int i = 1; i <= 3; ++i) s.Ask("r.nms+r.dlg+ann:>> " + std::to_string(i));
  s.Ask("+r.nms+r.dlg+bob++");  // empties the last message, adds nothing to the history
  EXPECT_EQ(s.Ask("?r.nms+r.dlg+"), "\r\n");
  // Entries after 1 are posts 2 and 3, which puts "ann:>> 3" at index 1.
  const auto before = s.History("r", 1);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->header.newest, 3u);
  ASSERT_EQ(before->entries.size(), 2u);
  EXPECT_EQ(before->entries[1].text, "ann:>> 3");

  s.Start();  // a new server over the same directory
  s.Ask("r.nms+r.dlg+ann:>> 4");
  const auto after = s.History("r", 0);
  ASSERT_TRUE(after);
  // The same epoch and a next number of 4 show that both are carried over in the directory, not in
  // the server's memory.
  EXPECT_EQ(after->header.epoch, before->header.epoch);
  EXPECT_EQ(after->header.newest, 4u);
  ASSERT_EQ(after->entries.size(), 4u);
  EXPECT_EQ(after->entries[3].text, "ann:>> 4");
  const auto header = s.History("r", std::nullopt);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->entries.empty());
  // 9 lies past the newest number, 4: the reply still reads as history, with no entries.
  EXPECT_EQ(s.History("r", 9)->entries.size(), 0u);
}

}  // namespace
}  // namespace zorim
