// Writer.h: the one thread that changes the room files.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "OwnChanges.h"
#include "PublishedState.h"
#include "Server.h"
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
  // `own` hears of the files each request changes, before and after.
  Writer(Server& server, PublishedState& published, OwnChanges& own, Fatal fatal);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start();
  // Takes over the job's reply target. After Stop the job is abandoned at once.
  void Submit(WriteJob job);
  // Finishes the job at hand, abandons the jobs still waiting, ends the thread.
  void Stop();

 private:
  void Run();
  void Handle(WriteJob& job);

  Server& server_;
  PublishedState& published_;
  OwnChanges& own_;
  Fatal fatal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WriteJob> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorim
