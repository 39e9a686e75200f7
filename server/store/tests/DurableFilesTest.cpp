// DurableFilesTest.cpp: replacements and appends stay whole when a system call fails, and
// the member-change record rolls an interrupted change back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileIo.h"
#include "RequestHandler.h"
#include "RoomJournal.h"
#include "RoomStore.h"
#include "StoreError.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

int writeCalls = 0;

// Replaces one system call for the life of the object.
class InjectedFailure {
 public:
  InjectedFailure() : saved_(SystemCalls()) { writeCalls = 0; }
  ~InjectedFailure() { SystemCalls() = saved_; }

 private:
  FileSystemCalls saved_;
};

// The first call writes half of what it is given; later ones fail as a full disk would.
ssize_t HalfThenFail(int fd, const void* data, std::size_t size) {
  if (writeCalls++ > 0 || size < 2) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size / 2);
}
int FailingFsync(int) {
  errno = EIO;
  return -1;
}
int FailingRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

class DurableFilesTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  std::string Path(const std::string& name) const { return dir.Path() + name; }
  int ScratchFiles() const {
    int n = 0;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() + ".tmp", ignored)) {
      if (e.path().filename() != "journal") ++n;
    }
    return n;
  }
};

TEST_F(DurableFilesTest, FailedReplacementKeepsTheOldContent) {
  dir.Write("r.nms", "7\r\n");
  struct Case {
    const char* what;
    void (*inject)();
  } cases[] = {
      {"write", [] { SystemCalls().write = HalfThenFail; }},
      {"fsync", [] { SystemCalls().fsync = FailingFsync; }},
      {"rename", [] { SystemCalls().rename = FailingRename; }},
  };
  for (const Case& c : cases) {
    InjectedFailure restore;
    c.inject();
    EXPECT_THROW(ReplaceFile(Path("r.nms"), "12345\r\n", Durability::Synced), StoreError) << c.what;
    EXPECT_EQ(dir.Read("r.nms"), "7\r\n") << c.what;
    EXPECT_EQ(ScratchFiles(), 0) << c.what;  // nothing left half-made
  }
  ReplaceFile(Path("r.nms"), "8", Durability::Synced);
  EXPECT_EQ(dir.Read("r.nms"), "8");
  struct stat info {};
  ASSERT_EQ(::stat(Path("r.nms").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DurableFilesTest, ReplacementCreatesButNeedsTheDirectory) {
  ReplaceFile(Path("new.dlg"), "hi\r\n", Durability::Cached);
  EXPECT_EQ(dir.Read("new.dlg"), "hi\r\n");
  EXPECT_THROW(ReplaceFile(dir.Path() + "gone/x.dlg", "", Durability::Cached), StoreError);
  std::filesystem::create_directory(Path("adir"));
  EXPECT_THROW(ReplaceFile(Path("adir"), "x", Durability::Cached), StoreError);
}

TEST_F(DurableFilesTest, FailedAppendLeavesNoPartOfTheLine) {
  dir.Write("r.nmss", "ann\r\n");
  {
    InjectedFailure restore;
    SystemCalls().write = HalfThenFail;
    EXPECT_THROW(AppendFile(Path("r.nmss"), "bob\r\n", Durability::Synced), StoreError);
  }
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n");
  AppendFile(Path("r.nmss"), "bob\r\n", Durability::Synced);
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\nbob\r\n");
}

TEST_F(DurableFilesTest, InterruptedChangeIsRolledBack) {
  dir.MakeRoom("r");
  dir.Write("r.nms", "1\r\n");
  dir.Write("r.nmss", "ann\r\n");
  dir.Write("ERRORS.txt", "1\r\n1\r\n");
  RoomJournal journal(dir.Path());
  journal.Begin({"r.nms", "r.nmss", "r.nmsst"}, {"ERRORS.txt", "missing.txt"});
  // What a join did before the crash: the count raised, the name and the log appended,
  // and a replacement half prepared.
  dir.Write("r.nms", "2\r\n");
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  dir.Write("r.nmsst", "scratch\r\n");
  dir.Write("ERRORS.txt", "1\r\n1\r\n2\r\n");
  dir.Write(".tmp/w.abc123", "half");

  RoomStore restarted(dir.Path());
  EXPECT_EQ(restarted.Recover(),
            (std::vector<std::string>{"r.nms", "r.nmss", "r.nmsst", "ERRORS.txt"}));
  EXPECT_EQ(dir.Read("r.nms"), "1\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n");
  EXPECT_FALSE(dir.Exists("r.nmsst"));
  EXPECT_EQ(dir.Read("ERRORS.txt"), "1\r\n1\r\n");
  EXPECT_FALSE(dir.Exists(".tmp/w.abc123"));
  EXPECT_EQ(dir.Read(".tmp/journal"), "");
  EXPECT_TRUE(restarted.Recover().empty());  // once only
}

TEST_F(DurableFilesTest, FilesKeptByLinksComeBackWhole) {
  dir.MakeRoom("r");
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  {
    RoomJournal journal(dir.Path());
    journal.Begin({"r.nms"}, {}, {"r.nmss", "r.nmsst"});  // no scratch file yet
    // What a leave did before the crash: both replaced by renames.
    ReplaceFile(Path("r.nmsst"), "bob\r\n", Durability::Cached);
    ReplaceFile(Path("r.nmss"), "bob\r\n", Durability::Cached);
  }
  EXPECT_EQ(RoomStore(dir.Path()).Recover(), (std::vector<std::string>{"r.nmss", "r.nmsst"}));
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\nbob\r\n");
  EXPECT_FALSE(dir.Exists("r.nmsst"));
  EXPECT_EQ(ScratchFiles(), 0);
}

TEST_F(DurableFilesTest, RecordCutShortWhileWrittenMeansNothing) {
  dir.MakeRoom("r");
  dir.Write("r.nms", "1\r\n");
  {
    RoomJournal journal(dir.Path());
    journal.Begin({"r.nms"}, {});
  }
  const std::string whole = dir.Read(".tmp/journal");
  dir.Write("r.nms", "7\r\n");  // a later change, not recorded
  for (const std::size_t cut : {std::size_t{3}, whole.size() / 2, whole.size() - 1}) {
    dir.Write(".tmp/journal", whole.substr(0, cut));
    EXPECT_TRUE(RoomStore(dir.Path()).Recover().empty()) << cut;
    EXPECT_EQ(dir.Read("r.nms"), "7\r\n") << cut;
  }
}

TEST_F(DurableFilesTest, EndedChangeStays) {
  dir.MakeRoom("r");
  {
    RoomStore store(dir.Path());
    RoomStore::MemberChange change = store.BeginJoin("r.nms");
    store.WriteCount("r.nms", 1, true);
    store.AppendMember("r.nms", "ann");
    change.End();
  }
  EXPECT_TRUE(RoomStore(dir.Path()).Recover().empty());
  EXPECT_EQ(dir.Read("r.nms"), "1\r\n");
  EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n");
}

int FailingSyncfs(int) {
  errno = EIO;
  return -1;
}
std::string recordPath;
bool recordFlushFailed = false;
// Fails the flush of the change's record once it has been emptied, once.
int EmptiedRecordFlushFails(int fd) {
  struct stat open {
  }, record{};
  if (!recordFlushFailed && ::fstat(fd, &open) == 0 && ::stat(recordPath.c_str(), &record) == 0 &&
      open.st_ino == record.st_ino && open.st_size == 0) {
    recordFlushFailed = true;
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A join or leave that cannot be made durable, at either step of its end, is undone at
// once and not confirmed: no count line, no list, no LastJoined or LastLeft, and nothing
// for the next start to undo.
TEST_F(DurableFilesTest, ChangeThatCannotBeFinishedIsUndoneAndNotConfirmed) {
  struct Case {
    const char* line;
    const char* reply;
  } requests[] = {{"+r.nms+r.dlg+bob++", "Y\r\n"}, {"-r.nms+r.dlg+ann+", ""}};
  struct Step {
    const char* name;
    void (*inject)();
  } steps[] = {
      {"flushing the files", [] { SystemCalls().syncfs = FailingSyncfs; }},
      {"emptying the record", [] { SystemCalls().fsync = EmptiedRecordFlushFails; }},
  };
  for (const Step& step : steps) {
    for (const Case& c : requests) {
      const std::string label = std::string(c.line) + " / " + step.name;
      dir.MakeRoom("r");
      dir.Write("r.nms", "1\r\n");
      dir.Write("r.nmss", "ann\r\n");
      dir.Write("ERRORS.txt", "1\r\n1\r\n");
      dir.Write(".tmp/journal", "");
      RoomStore store(dir.Path());
      ServerState state;
      BufferedConnection conn(c.line);
      {
        InjectedFailure failure;
        recordPath = dir.Path() + ".tmp/journal";
        recordFlushFailed = false;
        step.inject();
        EXPECT_THROW(IdTCPServer1Exception(conn, store, state, false), StoreError) << label;
      }
      EXPECT_EQ(conn.Output(), c.reply) << label;
      EXPECT_EQ(state.LastJoined + state.LastLeft, "") << label;
      EXPECT_EQ(dir.Read("r.nms"), "1\r\n") << label;
      EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n") << label;
      EXPECT_EQ(dir.Read("ERRORS.txt"), "1\r\n1\r\n") << label;
      EXPECT_TRUE(RoomStore(dir.Path()).Recover().empty()) << label;
      EXPECT_EQ(dir.Read("r.nmss"), "ann\r\n") << label;
    }
  }
}

}  // namespace
}  // namespace zorim
