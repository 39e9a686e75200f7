// IoLoop.h: one I/O thread: accepts, reads request lines, answers what it can, and hands
// the rest on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DirectoryWatch.h"
#include "HeldPolls.h"
#include "LoopInbox.h"
#include "PasswordChecks.h"
#include "QuickAnswers.h"
#include "SessionLines.h"
#include "SessionTable.h"
#include "WriteJob.h"
#include "Writer.h"

namespace zorim {

// The held polls of all loops together, against the most the host lets wait: each holds a
// descriptor, and the rest are kept for the peers that come and go.
struct HoldBudget {
  std::atomic<std::size_t> held{0};
  std::size_t max = 0;
};

// Each loop has its own epoll set and shares the one listening socket with the others;
// a connection stays with the loop that accepted it until it goes to the writer. A
// connection whose line is there when it is accepted is read, answered and closed at
// once, without ever joining the epoll set; only a peer that has not sent its whole line
// yet, or a reply that does not fit into the socket, waits there, without time limit.
//
// A held poll waits there too, kept in the loop's HeldPolls (its waiters per room and its
// deadlines, which epoll_wait's one timer serves). The web side's requests come in as
// lines, not connections, and take the same way: a held one waits among the others, a
// connection without a descriptor whose reply goes to a call. What other threads hand to the loop comes
// through its LoopInbox: a post or a change by hand to a room reaches each loop once
// (RoomChanged), and the loop answers that room's waiters from the history in memory.
class IoLoop : public ReplySink {
 public:
  using Fatal = std::function<void(const std::string&)>;
  // `sessions`: whose lines come on a session's behalf, and whose owners are there;
  // `operatorKey`: what the operator's leave carries.
  IoLoop(int listenFd, const QuickAnswers& answers, DirectoryWatch& watch, Writer& writer,
         PasswordChecks& checks, HoldBudget& budget, SessionTable& sessions,
         std::string operatorKey, Fatal fatal);
  ~IoLoop() override;
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Serves until Stop; a failure that keeps it from serving calls `fatal`.
  void Run();
  // From any thread: Run returns soon after.
  void Stop();
  void SendLater(int fd, std::string rest) override;
  // From any thread: the room's dialog file got a post (`edited` false), or was changed in
  // some other way (`edited` true; an empty name: any file may have changed).
  void RoomChanged(std::string_view dialogFile, bool edited);
  // The room changes handed to this loop so far; from any thread.
  std::size_t RoomChangesHanded() const { return inbox_.RoomChangesHanded(); }
  // How long a held poll waits at most; set before Run.
  void SetHoldLimit(std::chrono::milliseconds limit) { held_.SetLimit(limit); }
  // Held polls waiting in this loop (or on their way to it); from any thread.
  std::size_t Held() const { return heldHere_.load(); }
  // The loops that share the listener, this one among them: a held poll goes to the one
  // that holds the fewest. Set before Run.
  void SetPeers(std::vector<IoLoop*> peers) { peers_ = std::move(peers); }
  // From any thread: hold this poll here. It is counted in Held() at once.
  void Adopt(LoopInbox::Adopted adopted);
  // From any thread: a request line from inside the process (the web side's), handled as
  // if a peer at `peer` had sent it on a connection, with its reply going to `call`.
  void Ask(std::string line, std::uint32_t peer, ReplyCall call);

 private:
  using Conn = LoopConn;
  using Adopted = LoopInbox::Adopted;
  using Change = LoopInbox::Change;
  struct Ready {
    int fd;  // -1 for a request from inside the process
    std::uint32_t peer;
    std::string line;
    Conn* conn;   // when it waited in the epoll set
    bool unread;  // bytes may follow the line
    ReplyCall call;
  };

  void AcceptOne();
  void Read(int fd, std::uint32_t peer, Conn* conn);
  void TakeHandedBack();
  void Dispatch(Ready& ready, bool trustCache);
  // A session line: its reply when it is answered here, else what it asks of the writer
  // (in `job`), the line inside it left in `parsed`.
  std::optional<std::string> Unwrap(SessionLine& parsed, JobSession& job);
  void Reply(int fd, Conn* conn, std::string_view bytes, bool unread);
  void Reply(Ready& ready, std::string_view bytes);
  Conn* Waiter(std::uint32_t peer, ReplyCall call);  // a held poll from inside the process
  void ContinueSending(Conn* conn);
  Conn* Register(int fd, std::uint32_t peer, std::uint32_t events);
  void Hold(Ready& ready, HeldPoll held);
  IoLoop* LeastHeld();
  void TakeAdopted(Adopted& adopted);
  void Unhold(const std::string& session);  // one hold fewer in the counts
  void TellCallersTheEnd();
  void ReadHeld(Conn* conn);
  void Release(Conn* conn);  // no longer held: out of the waiters and the budget
  // A held poll answered (released already): `reply` goes out, or none, which fails it.
  void AnswerHeld(Conn* conn, const std::string& reply);
  int Timeout() const;                        // for epoll_wait, in milliseconds
  void Drop(Conn* conn, bool unread = true);  // closes and forgets
  void Detach(Conn* conn);                    // leaves the epoll set, keeps the descriptor open
  void PauseAccepting();
  void ResumeAccepting();

  const int listenFd_;
  const QuickAnswers& answers_;
  DirectoryWatch& watch_;
  Writer& writer_;
  PasswordChecks& checks_;
  SessionTable& sessions_;
  const std::string operatorKey_;
  Fatal fatal_;
  int epollFd_ = -1;
  LoopInbox inbox_;
  bool accepting_ = true;
  std::chrono::steady_clock::time_point resumeAt_{};
  std::unordered_set<Conn*> conns_;
  std::vector<Ready> batch_;
  std::string input_;  // the read buffer of a fresh connection
  std::string reply_;
  std::vector<Change> woken_;  // taken from the inbox, to be applied
  std::vector<IoLoop*> peers_;

  HoldBudget& budget_;
  HeldPolls held_;
  HeldPolls::Answer answerHeld_;
  std::atomic<std::size_t> heldHere_{0};
  std::string heldReply_;
};

}  // namespace zorim
