// ServerHost.cpp: wiring the stages of the server together.
#include "ServerHost.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "OperatorKey.h"
#include "OperatorLog.h"
#include "Sockets.h"

namespace zorim {
namespace {

void EndProcess(const std::string& why) {
  TellOperator(why + "; exiting");
  std::_Exit(1);
}

// Held polls may take the descriptors but a reserve, kept for the peers that come and go
// (and the files the writer opens): past that a held poll is answered at once.
std::size_t MostHeld() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const std::size_t descriptors = limit.rlim_cur;
  const std::size_t reserve = std::max<std::size_t>(256, descriptors / 8);
  return descriptors > 2 * reserve ? descriptors - reserve : descriptors / 2;
}

// The store's watch on the chat directory, which the host shares; there is no serving
// without one (polls are answered from memory only while it reports every change).
DirectoryWatch& WatchOf(RoomStore& store) {
  if (DirectoryWatch* watch = store.Watch()) return *watch;
  throw std::runtime_error("no watch on the chat directory can be had (inotify)");
}

// A room's list (ROOM.nmss) concerns the held polls of its dialog file (ROOM.dlg), those
// that follow the list; nothing for any other name.
std::optional<std::string> DialogOfList(std::string_view name) {
  constexpr std::string_view kList = ".nmss";
  if (!name.ends_with(kList)) return std::nullopt;
  return std::string(name.substr(0, name.size() - kList.size())) + ".dlg";
}

}  // namespace

ServerHost::ServerHost(Server& server, const std::string& address, std::uint16_t port,
                       unsigned ioThreads, Fatal fatal, SessionLimits limits)
    : server_(server),
      fatal_(fatal ? std::move(fatal) : Fatal(EndProcess)),
      listenFd_(Listen(address, port)),
      // With no poll held anywhere, a change concerns only the cache: the loops are not
      // woken for it (joins and leaves change several files each).
      own_(server.store.Dir()),
      changes_(cache_, own_,
               [this](std::string_view name) {
                 if (holdBudget_.held.load(std::memory_order_relaxed) == 0) return;
                 const std::optional<std::string> room = DialogOfList(name);
                 RoomChanged(room ? *room : name, true);
               }),
      history_(server.store.Dir()),
      historyAnswers_(history_),
      watch_(WatchOf(server.store)),
      answers_(server.store, cache_, published_, server.moderatorPassword.Configured(),
               &historyAnswers_),
      sessions_(server.store.Dir() + std::string(kSessionsFolder), {}, limits),
      operatorKey_(MakeOperatorKey(server.store.Dir() + std::string(kSessionsFolder))),
      writer_(server, published_, own_, sessions_, fatal_),
      checks_([&server](
                  std::string_view password) { return server.moderatorPassword.Verify(password); },
              [this](WriteJob job) { writer_.Submit(std::move(job)); },
              [](WriteJob& job) { job.to.Abandon(); }) {
  history_.ReportWriteFailures([](const std::string& what) {
    static OncePerMinute warning;
    if (warning.Due()) TellOperator(what);
  });
  // On the writer thread, before the request's connection closes: a poll that starts after
  // a post sees it, in the last message and in the history.
  server_.store.ObserveDialogs(
      [this](const std::string& dialogFile, std::string_view line, RoomStore::DialogChange change) {
        cache_.Set(dialogFile, line);
        if (change == RoomStore::DialogChange::Posted) {
          history_.Append(dialogFile, line);
          RoomChanged(dialogFile, false);
        }
      });
  // On the writer thread, as each join, leave or kick changes a list: its GEN moves on, so
  // that a held poll that names the old one is answered even when the names come back, and
  // the held polls of its room are looked at now, not once the watch's report has settled.
  server_.store.ObserveLists([this](const std::string& listFile) {
    answers_.ListChanged(listFile);
    const std::optional<std::string> room = DialogOfList(listFile);
    if (room && holdBudget_.held.load(std::memory_order_relaxed) > 0) RoomChanged(*room, false);
  });
  const unsigned count = ioThreads ? ioThreads : std::max(1u, std::thread::hardware_concurrency());
  holdBudget_.max = MostHeld();
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<IoLoop>(listenFd_, answers_, watch_, writer_, checks_,
                                              holdBudget_, sessions_, operatorKey_, fatal_));
  }
  ShareLoops();
  // Last: the watch may report from here on, and the loops hear of it.
  server_.store.ShareWatch(&changes_);
}

void ServerHost::ShareLoops() {
  std::vector<IoLoop*> peers;
  for (auto& loop : loops_) peers.push_back(loop.get());
  for (auto& loop : loops_) loop->SetPeers(peers);
}

void ServerHost::RoomChanged(std::string_view dialogFile, bool edited) {
  for (auto& loop : loops_) loop->RoomChanged(dialogFile, edited);
}

void ServerHost::SetHeldPollLimit(std::chrono::milliseconds limit) {
  for (auto& loop : loops_) loop->SetHoldLimit(limit);
}

std::size_t ServerHost::HeldPolls() const { return holdBudget_.held.load(); }

std::vector<std::size_t> ServerHost::RoomChangesPerLoop() const {
  std::vector<std::size_t> changes;
  for (const auto& loop : loops_) changes.push_back(loop->RoomChangesHanded());
  return changes;
}

std::vector<std::size_t> ServerHost::HeldPollsPerLoop() const {
  std::vector<std::size_t> held;
  for (const auto& loop : loops_) held.push_back(loop->Held());
  return held;
}

ServerHost::~ServerHost() {
  Stop();
  server_.store.ObserveDialogs(nullptr);
  server_.store.ObserveLists(nullptr);
  server_.store.ShareWatch(nullptr);
  ::close(listenFd_);
}

void ServerHost::Start() {
  writer_.Start();
  checks_.Start();
  for (auto& loop : loops_) threads_.emplace_back([&loop] { loop->Run(); });
}

void ServerHost::Stop() {
  // Upstream first: a stage that is stopped closes what still reaches it.
  for (auto& loop : loops_) loop->Stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  checks_.Stop();
  writer_.Stop();
}

std::uint16_t ServerHost::Port() const { return LocalPort(listenFd_); }

void ServerHost::Ask(std::string line, std::uint32_t peer, ReplyCall call) {
  const std::size_t loop = nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  loops_[loop]->Ask(std::move(line), peer, std::move(call));
}

void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace zorim
