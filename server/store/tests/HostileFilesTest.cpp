// HostileFilesTest.cpp: file-name fields and room files that are not what they seem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "RequestHandler.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

using namespace std::string_literals;

// Each case makes one hostile thing in or beside a room, then runs every kind of request
// that could touch it. The request must fail at once (no hang on a FIFO), read nothing
// through a link, and leave every file as it was.
TEST(HostileFilesTest, RequestsFailAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempChatDir&)> make;
    std::string line;
  } cases[] = {
      {"NUL in the members field", nullptr, "+r.nms\0+j.dlg+eve++"s},
      {"NUL in the members field of a leave", nullptr, "-r.nms\0+r.dlg+ann+"s},
      {"NUL in the dialog field", nullptr, "?r.nms+r.dlg\0+"s},
      {"NUL in a post's dialog field", nullptr, "r.nms+r.dlg\0+eve:>> hi"s},
      {"dialog file a link out",
       [](const TempChatDir& d) { ::symlink("../secret", (d.Path() + "ln.dlg").c_str()); },
       "?r.nms+ln.dlg+"},
      {"post over a link",
       [](const TempChatDir& d) { ::symlink("../secret", (d.Path() + "ln.dlg").c_str()); },
       "r.nms+ln.dlg+eve:>> hi"},
      {"join clearing a link",
       [](const TempChatDir& d) { ::symlink("../secret", (d.Path() + "ln.dlg").c_str()); },
       "+r.nms+ln.dlg+eve++"},
      {"count file a link",
       [](const TempChatDir& d) { ::symlink("../secret", (d.Path() + "ln.nms").c_str()); },
       "+ln.nms+j.dlg+eve++"},
      {"list a link",
       [](const TempChatDir& d) {
         ::symlink("../secret", (d.Path() + "r2.nmss").c_str());
         std::filesystem::copy_file(d.Path() + "r.nms", d.Path() + "r2.nms");
       },
       "+r2.nms+j.dlg+eve++"},
      {"dialog file a FIFO",
       [](const TempChatDir& d) { ::mkfifo((d.Path() + "f.dlg").c_str(), 0644); }, "?r.nms+f.dlg+"},
      {"post into a FIFO",
       [](const TempChatDir& d) { ::mkfifo((d.Path() + "f.dlg").c_str(), 0644); },
       "r.nms+f.dlg+eve:>> hi"},
      {"list a FIFO",
       [](const TempChatDir& d) {
         ::mkfifo((d.Path() + "f.nmss").c_str(), 0644);
         d.Write("f.nms", "0");
       },
       "+f.nms+j.dlg+eve++"},
      {"dialog file a folder",
       [](const TempChatDir& d) { std::filesystem::create_directory(d.Path() + "d.dlg"); },
       "?r.nms+d.dlg+"},
      {"post onto a folder",
       [](const TempChatDir& d) { std::filesystem::create_directory(d.Path() + "d.dlg"); },
       "r.nms+d.dlg+eve:>> hi"},
  };
  for (const Case& c : cases) {
    TempChatDir dir;
    dir.MakeRoom("r");
    dir.Write("r.nms", "1\r\n");
    dir.Write("r.nmss", "ann\r\n");
    dir.Write("r.dlg", "ann:>> kept\r\n");
    dir.Write("j.dlg", "");  // a join empties its dialog file before it can fail
    const std::string secretPath = dir.Root() + "/secret";
    { std::ofstream(secretPath) << "SECRET\r\n"; }
    if (c.make) c.make(dir);
    const auto snapshot = [&] {
      std::string all;
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Root())) {
        all += e.path().string() + "=";
        if (e.is_regular_file() && !e.is_symlink())
          all += dir.Read(std::filesystem::relative(e.path(), dir.Path()));
        all += ";";
      }
      return all;
    };
    RoomStore store(dir.Path());
    std::filesystem::create_directory(dir.Path() + ".tmp");  // as every replacement makes it
    const std::string before = snapshot();
    ServerState state;
    BufferedConnection conn(c.line);
    EXPECT_ANY_THROW(IdTCPServer1Exception(conn, store, state, false)) << c.what;
    EXPECT_EQ(conn.Output().find("SECRET"), std::string::npos) << c.what;
    EXPECT_TRUE(conn.Output().empty() || conn.Output() == "Y\r\n")
        << c.what << ": " << conn.Output();
    EXPECT_EQ(snapshot(), before) << c.what;
  }
}

}  // namespace
}  // namespace zorim
