// Writer.h: the one thread that changes the room files.
#pragma once

#include <condition_variable>
#include <deque>
#include <chrono>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include "OwnChanges.h"
#include "PublishedState.h"
#include "Server.h"
#include "SessionTable.h"
#include "WriteJob.h"

namespace zorim {

// Handles joins, leaves and posts one after the other, in the order they are submitted,
// under RequestLock: that order is what the lock gave when every connection took it. Each
// reply goes out when the request has ended (what does not fit into a socket is handed
// to the job's sink) and LastJoined and LastLeft are published before the connection
// closes, so a request that starts afterwards sees the change.
class Writer {
 public:
  using Fatal = std::function<void(const std::string&)>;
  // `own` hears of the files each request changes, before and after. `sessions` says which
  // names are claimed; the writer frees the names of the owners that are gone.
  Writer(Server& server, PublishedState& published, OwnChanges& own, SessionTable& sessions,
         Fatal fatal);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start();
  // Takes over the job's reply target. After Stop the job is abandoned at once.
  void Submit(WriteJob job);
  // Finishes the job at hand, abandons the jobs still waiting, ends the thread.
  void Stop();
  // How often the writer looks for owners gone (by default each second); before Start.
  void SetSweepInterval(std::chrono::milliseconds interval) { sweep_ = interval; }

 private:
  void Run();
  void Handle(WriteJob& job);
  // Runs one line through the handler, the writer's changes announced: what it wrote, and
  // whether it was handled to its end.
  struct Applied {
    std::string output;
    bool handled = false;
  };
  Applied Apply(const std::string& line, const std::vector<std::string>& files, bool moderator);
  void Rejoin(WriteJob& job);
  // Frees the names of the owners gone, through the leave a client would send.
  void Sweep();

  Server& server_;
  PublishedState& published_;
  OwnChanges& own_;
  SessionTable& sessions_;
  Fatal fatal_;
  std::chrono::milliseconds sweep_{1000};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WriteJob> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorim
