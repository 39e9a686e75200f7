// IoLoop.h: one I/O thread: accepts, reads request lines, answers what it can, and hands
// the rest on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "DirectoryWatch.h"
#include "PasswordChecks.h"
#include "QuickAnswers.h"
#include "WriteJob.h"
#include "Writer.h"

namespace zorim {

// Each loop has its own epoll set and shares the one listening socket with the others;
// a connection stays with the loop that accepted it until it goes to the writer. A
// connection whose line is there when it is accepted is read, answered and closed at
// once, without ever joining the epoll set; only a peer that has not sent its whole line
// yet, or a reply that does not fit into the socket, waits there, without time limit.
class IoLoop : public ReplySink {
 public:
  using Fatal = std::function<void(const std::string&)>;
  IoLoop(int listenFd, const QuickAnswers& answers, DirectoryWatch& watch, Writer& writer,
         PasswordChecks& checks, Fatal fatal);
  ~IoLoop() override;
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Serves until Stop; a failure that keeps it from serving calls `fatal`.
  void Run();
  // From any thread: Run returns soon after.
  void Stop();
  void SendLater(int fd, std::string rest) override;

 private:
  struct Conn;
  struct Ready {
    int fd;
    std::uint32_t peer;
    std::string line;
    Conn* conn;   // when it waited in the epoll set
    bool unread;  // bytes may follow the line
  };

  void AcceptOne();
  void Read(int fd, std::uint32_t peer, Conn* conn);
  void TakeHandedBack();
  void Dispatch(Ready& ready, bool trustCache);
  void Reply(int fd, Conn* conn, std::string_view bytes, bool unread);
  void ContinueSending(Conn* conn);
  Conn* Register(int fd, std::uint32_t peer, std::uint32_t events);
  void Drop(Conn* conn);    // closes and forgets
  void Detach(Conn* conn);  // leaves the epoll set, keeps the descriptor open
  void PauseAccepting();
  void ResumeAccepting();

  const int listenFd_;
  const QuickAnswers& answers_;
  DirectoryWatch& watch_;
  Writer& writer_;
  PasswordChecks& checks_;
  Fatal fatal_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  bool stopping_ = false;
  bool accepting_ = true;
  std::chrono::steady_clock::time_point resumeAt_{};
  std::unordered_set<Conn*> conns_;
  std::vector<Ready> batch_;
  std::string input_;  // the read buffer of a fresh connection
  std::string reply_;
  std::mutex handMutex_;
  std::vector<std::pair<int, std::string>> handedBack_;
};

}  // namespace zorim
