// ServerHost.h: the listener, the I/O threads, the writer and the password checks, wired.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChangeFanOut.h"
#include "Defaults.h"
#include "DirectoryWatch.h"
#include "HistoryAnswers.h"
#include "IoLoop.h"
#include "OwnChanges.h"
#include "PasswordChecks.h"
#include "PollCache.h"
#include "PublishedState.h"
#include "QuickAnswers.h"
#include "RoomHistory.h"
#include "Server.h"
#include "SessionTable.h"
#include "Writer.h"

namespace zorim {

inline constexpr std::uint16_t kServerPort = kPort;

// A request's way through the host: an I/O thread accepts the connection and reads its
// line (or is handed one by the web side, with a call for its reply); polls, history polls and the two queries are answered right there (polls from
// memory); joins, leaves and posts go to the one writer thread, a join with a password by
// way of the password check. The writer sends the reply and closes, or leaves a long reply
// to the I/O thread. Nothing an I/O thread does waits for the disk's flushes.
class ServerHost {
 public:
  using Fatal = std::function<void(const std::string&)>;

  // Binds and listens at once; throws std::system_error when the address cannot be had
  // (EADDRINUSE when another listener holds the port). `ioThreads` 0: one per core.
  // `fatal` is called when a thread can no longer serve; by default it tells the operator
  // and ends the process with status 1. The sessions are kept in the chat directory's
  // ".sessions" folder, under `limits`.
  ServerHost(Server& server, const std::string& address, std::uint16_t port, unsigned ioThreads = 0,
             Fatal fatal = nullptr, SessionLimits limits = {});
  ~ServerHost();
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  void Start();
  // Stops every thread and closes every connection; for tests and orderly ends.
  void Stop();

  std::uint16_t Port() const;
  // From any thread: handles a request line as if a peer at `peer` (IPv4, network order)
  // had sent it on a connection of port 6991: the same replies, files and held polls. The
  // reply goes to `call`, once, from one of the host's threads.
  void Ask(std::string line, std::uint32_t peer, ReplyCall call);
  // How long a held poll waits at most (by default kHeldPollLimitSeconds); before Start.
  void SetHeldPollLimit(std::chrono::milliseconds limit);
  // Held polls waiting now, in all loops, and in each.
  std::size_t HeldPolls() const;
  std::vector<std::size_t> HeldPollsPerLoop() const;
  // The room changes handed to each loop since it started (each one a wake-up at most).
  std::vector<std::size_t> RoomChangesPerLoop() const;
  PollCache& Cache() { return cache_; }
  SessionTable& Sessions() { return sessions_; }
  // How often owners gone are looked for (by default each second); before Start.
  void SetSweepInterval(std::chrono::milliseconds interval) { writer_.SetSweepInterval(interval); }
  RoomHistory& History() { return history_; }

 private:
  void ShareLoops();
  // A room's change reaches every loop's held polls.
  void RoomChanged(std::string_view dialogFile, bool edited);

  Server& server_;
  Fatal fatal_;
  int listenFd_ = -1;
  // Before the watch: its first act may be to report a change.
  std::vector<std::unique_ptr<IoLoop>> loops_;
  HoldBudget holdBudget_;
  PollCache cache_;
  OwnChanges own_;
  ChangeFanOut changes_;
  RoomHistory history_;
  HistoryAnswers historyAnswers_;
  PublishedState published_;
  DirectoryWatch& watch_;  // the store's, shared
  QuickAnswers answers_;
  SessionTable sessions_;
  const std::string operatorKey_;
  Writer writer_;
  PasswordChecks checks_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> nextLoop_{0};
};

// Raises the open-file soft limit to the hard limit, so that many idle peers fit.
void RaiseFileLimit();

}  // namespace zorim
