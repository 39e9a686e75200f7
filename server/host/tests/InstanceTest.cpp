// InstanceTest.cpp: a second zorimserv started on a live chat directory touches nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "FileIo.h"
#include "InstanceLock.h"
#include "LoopbackClient.h"
#include "ServerHost.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> flushReleased{false};

// A flush that takes as long as the test wants: the join stays in flight meanwhile.
int SlowSyncfs(int fd) {
  while (!flushReleased) std::this_thread::sleep_for(1ms);
  return ::syncfs(fd);
}

// Runs zorimserv in `folder`; gives its exit status and what it said, or -1 when it was
// still running after 5 s (and is killed).
std::pair<int, std::string> RunSecondServer(const std::string& folder) {
  const std::string errFile = folder + "/second.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (!::freopen(errFile.c_str(), "w", stderr)) ::_exit(127);
    ::execl(ZORIMSERV_PATH, "zorimserv", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::stringstream said;
      said << std::ifstream(errFile).rdbuf();
      return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, said.str()};
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return {-1, ""};
}

TEST(InstanceTest, SecondServerLeavesAJoinInFlightAlone) {
  TempChatDir dir;
  dir.MakeRoom("r");
  dir.Write("r.nms", "1\r\n");
  dir.Write("r.nmss", "eve\r\n");
  InstanceLock lock(dir.Root());
  ASSERT_TRUE(lock.Held());
  Server server(dir.Path());
  ServerHost host(server, "127.0.0.1", 0, 1);
  // Set before the threads start, and put back after they end.
  const FileSystemCalls saved = SystemCalls();
  SystemCalls().syncfs = SlowSyncfs;
  host.Start();
  LoopbackPeer joiner(host.Port());
  joiner.Send("+r.nms+r.dlg+ann++\r\n");
  for (int i = 0; i < 500 && dir.Read("r.nmss") != "eve\r\nann\r\n"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(dir.Read("r.nmss"), "eve\r\nann\r\n");  // changed, not yet flushed or confirmed
  const std::string journal = dir.Read(".tmp/journal");
  ASSERT_NE(journal, "");

  const auto [status, said] = RunSecondServer(dir.Root());
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("another zorimserv is using the chat directory"), std::string::npos) << said;
  EXPECT_EQ(dir.Read(".tmp/journal"), journal);
  EXPECT_EQ(dir.Read("r.nms"), "2\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "eve\r\nann\r\n");

  flushReleased = true;
  EXPECT_EQ(joiner.ReadAll(), "Y\r\n2\r\neve\r\nann\r\n");
  host.Stop();
  SystemCalls() = saved;
  EXPECT_EQ(dir.Read(".tmp/journal"), "");
}

}  // namespace
}  // namespace zorim
