// IoLoop.cpp: the event loop of one I/O thread.
#include "IoLoop.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sodium.h>

#include "LineFraming.h"
#include "OperatorLog.h"
#include "RequestHandler.h"
#include "RequestKind.h"
#include "Sockets.h"

namespace zorim {
namespace {

// Tags for the descriptors that are not connections.
char listenTag;
char wakeTag;
char watchTag;

constexpr int kMaxEvents = 256;
// A line is read into a buffer one byte larger than the limit: room for the LF of the
// longest line that is taken.
constexpr std::size_t kReadSize = kMaxRequestLine + 1;

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A connection that came and went before it was taken, or a passing network error that
// accept reports for the connection, not for the listener.
bool PassingAcceptError(int error) {
  return error == ECONNABORTED || error == EINTR || error == EPROTO || error == EPERM ||
         error == ENETDOWN || error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
         error == EHOSTUNREACH || error == EOPNOTSUPP || error == ENETUNREACH || error == ETIMEDOUT;
}

void WarnOutOfDescriptors() {
  static OncePerMinute warning;
  if (!warning.Due()) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  TellOperator("out of file descriptors (limit " + std::to_string(limit.rlim_cur) +
               "): new connections wait until others end");
}

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct LoopConn {
  int fd;  // -1 for a held poll from inside the process
  std::uint32_t peer;
  std::string in;   // while reading: the line so far
  std::string out;  // while sending: what is left of the reply
  bool sending = false;
  ReplyCall call;       // where a held poll from inside the process is answered
  std::string session;  // held: the key of the session it was asked for, if any
};

IoLoop::IoLoop(int listenFd, const QuickAnswers& answers, DirectoryWatch& watch, Writer& writer,
               PasswordChecks& checks, HoldBudget& budget, SessionTable& sessions,
               std::string operatorKey, Fatal fatal)
    : listenFd_(listenFd),
      answers_(answers),
      watch_(watch),
      writer_(writer),
      checks_(checks),
      sessions_(sessions),
      operatorKey_(std::move(operatorKey)),
      fatal_(std::move(fatal)),
      budget_(budget),
      held_(answers),
      answerHeld_([this](Conn* conn, const std::string& reply) { AnswerHeld(conn, reply); }) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) ThrowErrno("epoll_create1");
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = &wakeTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, inbox_.Descriptor(), &wake) != 0) {
    ThrowErrno("epoll_ctl");
  }
  // Every loop watches the directory's changes, so that a wake-up that finds a line also
  // reports any change made before that line arrived.
  epoll_event changes{};
  changes.events = EPOLLIN;
  changes.data.ptr = &watchTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, watch_.Descriptor(), &changes) != 0) {
    ThrowErrno("epoll_ctl");
  }
  ResumeAccepting();
  input_.resize(kReadSize);
}

IoLoop::~IoLoop() {
  for (Conn* conn : conns_) {
    if (conn->fd >= 0) ::close(conn->fd);
    if (conn->call) conn->call(std::nullopt);
    delete conn;
  }
  ::close(epollFd_);
}

void IoLoop::ResumeAccepting() {
  epoll_event listen{};
  // Exclusive: a new connection wakes one loop, not all of them.
  listen.events = EPOLLIN | EPOLLEXCLUSIVE;
  listen.data.ptr = &listenTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &listen) != 0) ThrowErrno("epoll_ctl");
  accepting_ = true;
}

void IoLoop::PauseAccepting() {
  // Out of descriptors, the listener stays readable: leave it alone a little while for
  // connections to end, instead of spinning on the same error.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr) != 0) ThrowErrno("epoll_ctl");
  accepting_ = false;
  resumeAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  WarnOutOfDescriptors();
}

void IoLoop::Stop() { inbox_.Stop(); }

void IoLoop::SendLater(int fd, std::string rest) { inbox_.HandBack(fd, std::move(rest)); }

void IoLoop::RoomChanged(std::string_view dialogFile, bool edited) {
  inbox_.RoomChanged(dialogFile, edited);
}

int IoLoop::Timeout() const {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::time_point::max();
  if (!accepting_) next = resumeAt_;
  if (const auto held = held_.Next()) next = std::min(next, *held);
  if (next == Clock::time_point::max()) return -1;
  // Rounded up: a wait rounded down would wake just before the deadline, and spin.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

void IoLoop::Run() {
  try {
    epoll_event events[kMaxEvents];
    for (;;) {
      const int n = ::epoll_wait(epollFd_, events, kMaxEvents, Timeout());
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("epoll_wait");
      }
      if (!accepting_ && std::chrono::steady_clock::now() >= resumeAt_) ResumeAccepting();
      batch_.clear();
      // A full array may have left the watch's readiness out: then read it all the same.
      bool changes = n == kMaxEvents;
      for (int i = 0; i < n; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &watchTag) {
          changes = true;
        } else if (tag == &listenTag) {
          AcceptOne();
        } else if (tag == &wakeTag) {
          TakeHandedBack();
        } else {
          Conn* conn = static_cast<Conn*>(tag);
          if (conn->sending) {
            ContinueSending(conn);
          } else if (held_.Holds(conn)) {
            ReadHeld(conn);
          } else {
            Read(conn->fd, conn->peer, conn);
          }
        }
      }
      // Every change to the chat directory made before these lines arrived is applied
      // before any of them is answered from memory. Reported changes are read even with no
      // line to answer: the descriptor stays readable until they are, and would wake this
      // loop again at once.
      if (!batch_.empty() || changes || !woken_.empty()) {
        const bool trustCache = watch_.CatchUp(changes);
        for (Ready& ready : batch_) Dispatch(ready, trustCache);
        // After the batch: a poll held just now is looked at again for a post that came
        // while its answer was being made.
        std::vector<Change> woken;
        woken.swap(woken_);
        held_.Changed(woken, trustCache, answerHeld_);
      }
      const auto now = std::chrono::steady_clock::now();
      held_.AnswerDue(now, held_.EditsDue(now) && watch_.CatchUp(false), answerHeld_);
      if (inbox_.Stopping()) return TellCallersTheEnd();
    }
  } catch (const std::exception& e) {
    fatal_(std::string("an I/O thread stopped: ") + e.what());
  } catch (...) {
    fatal_("an I/O thread stopped");
  }
}

// One connection per wake-up: the accept queue is first in, first out, so the connection
// taken was there when epoll_wait returned, and so was every change made before it came.
// Taking more could take one that came after a change this wake-up did not report.
void IoLoop::AcceptOne() {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  const int fd =
      ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) return Read(fd, addr.sin_addr.s_addr, nullptr);
  if (errno == EAGAIN || errno == EWOULDBLOCK || PassingAcceptError(errno)) return;
  if (OutOfDescriptors(errno)) return PauseAccepting();
  ThrowErrno("accept4");
}

// Reads what the peer has sent; a complete line joins the batch, a partial one waits in
// the epoll set for more. Bytes after the line are never looked at.
void IoLoop::Read(int fd, std::uint32_t peer, Conn* conn) {
  const std::size_t have = conn ? conn->in.size() : 0;
  ssize_t n;
  do {
    n = ::recv(fd, input_.data(), kReadSize - have, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!conn) Register(fd, peer, EPOLLIN);
    return;
  }
  if (n <= 0) {
    // Closed or reset before a whole line: nothing is handled.
    if (conn) return Drop(conn);
    return Finish(fd);
  }
  std::string_view received(input_.data(), static_cast<std::size_t>(n));
  if (conn) {
    conn->in.append(received);
    received = conn->in;
  }
  std::optional<std::string_view> line;
  try {
    line = PeekLine(received, kMaxRequestLine);
  } catch (const LineTooLong&) {
    if (conn) return Drop(conn);
    return Finish(fd);
  }
  if (line) {
    // Bytes after the line (or a full buffer that may hide more) are never read: closing
    // over them would reset the connection, so such a one is shut down first.
    const bool unread = received.find('\n') + 1 < received.size() ||
                        static_cast<std::size_t>(n) == kReadSize - have;
    batch_.push_back({fd, peer, std::string(*line), conn, unread, nullptr});
  } else if (!conn) {
    if (Conn* waiting = Register(fd, peer, EPOLLIN)) waiting->in.assign(received);
  }
}

void IoLoop::Dispatch(Ready& ready, bool trustCache) {
  JobSession session;
  if (!ready.line.empty() && ready.line.front() == kHistoryMark) {
    if (std::optional<SessionLine> parsed = ParseSessionLine(ready.line)) {
      if (const std::optional<std::string> answer = Unwrap(*parsed, session)) {
        return Reply(ready, *answer);
      }
      ready.line = std::move(parsed->line);
    }
  }
  HeldPoll held;
  Routing routing = session.act == JobSession::Act::Rejoin
                        ? Routing(Route::ToWriter)
                        : answers_.Answer(ready.line, trustCache, reply_, &held);
  if (routing.route == Route::Answered) return Reply(ready, reply_);
  if (routing.route == Route::Hold) {
    held.session = std::move(session.key);
    return Hold(ready, std::move(held));
  }
  if (ready.conn) Detach(ready.conn);
  WriteJob job{ready.call ? ReplyTo(std::move(ready.call)) : ReplyTo(ready.fd, this),
               std::move(ready.line), false, ready.peer, std::move(routing.files),
               std::move(session)};
  if (routing.route == Route::ToWriter) return writer_.Submit(std::move(job));
  checks_.Submit(std::move(job), std::move(routing.password));
}

std::optional<std::string> IoLoop::Unwrap(SessionLine& parsed, JobSession& job) {
  const RequestKind kind = Classify(parsed.line);
  switch (parsed.kind) {
    case SessionLineKind::Claim:
      if (kind != RequestKind::Join) return std::string();
      job.act = JobSession::Act::Claim;
      return std::nullopt;
    case SessionLineKind::Operator: {
      const bool known = !operatorKey_.empty() && parsed.token.size() == operatorKey_.size() &&
                         sodium_memcmp(parsed.token.data(), operatorKey_.data(),
                                       operatorKey_.size()) == 0;
      if (!known || kind != RequestKind::Leave) return std::string();
      job.act = JobSession::Act::Operator;
      return std::nullopt;
    }
    case SessionLineKind::As:
      break;
  }
  const std::optional<SessionTable::Found> found = sessions_.Find(parsed.token);
  if (!found) return SessionReplyLine(SessionAnswer::Unknown) + "\r\n";
  if (found->state == SessionState::Removed) return SessionReplyLine(SessionAnswer::Removed) + "\r\n";
  job.key = found->key;
  const bool presence = parsed.line == kGoingLine || parsed.line == kClosedLine;
  if (found->state == SessionState::Away) {
    // Only a request of the owner's brings an away session back, not news of its leaving.
    if (presence) return std::string();
    job.act = JobSession::Act::Rejoin;
    return std::nullopt;
  }
  if (parsed.line == kGoingLine) {
    sessions_.Going(found->key);
    return std::string();
  }
  // News of a poll its owner closed (a tab closed after it said it was going, say) is no
  // request of the owner's: it calls nothing off.
  if (parsed.line == kClosedLine) {
    sessions_.PollClosed(found->key);
    return std::string();
  }
  sessions_.Seen(found->key);
  if (parsed.line == kWhoLine) {
    const SessionOwner& owner = found->owner;
    return WhoReplyLine({owner.membersFile, owner.dialogFile, owner.userName, owner.moderator}) +
           "\r\n";
  }
  job.act = JobSession::Act::As;
  job.id = parsed.id;
  return std::nullopt;
}

void IoLoop::Reply(int fd, Conn* conn, std::string_view bytes, bool unread) {
  const ssize_t sent = bytes.empty() ? 0 : SendSome(fd, bytes);
  if (sent < 0 || static_cast<std::size_t>(sent) == bytes.size()) {
    if (conn) return Drop(conn, unread);
    // With nothing left unread, closing sends the same FIN that shutting down would.
    if (!unread) {
      ::close(fd);
      return;
    }
    return Finish(fd);
  }
  if (!conn) {
    conn = Register(fd, 0, EPOLLOUT);
    if (!conn) return;
  } else {
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = conn;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0) ThrowErrno("epoll_ctl");
  }
  conn->sending = true;
  conn->in.clear();
  conn->out.assign(bytes.substr(static_cast<std::size_t>(sent)));
}

void IoLoop::Reply(Ready& ready, std::string_view bytes) {
  if (ready.call) return ready.call(std::string(bytes));
  Reply(ready.fd, ready.conn, bytes, ready.unread);
}

void IoLoop::ContinueSending(Conn* conn) {
  const ssize_t sent = SendSome(conn->fd, conn->out);
  if (sent < 0 || static_cast<std::size_t>(sent) == conn->out.size()) return Drop(conn);
  conn->out.erase(0, static_cast<std::size_t>(sent));
}

void IoLoop::TakeHandedBack() {
  LoopInbox::Items taken = inbox_.Take();
  woken_.insert(woken_.end(), std::make_move_iterator(taken.changes.begin()),
                std::make_move_iterator(taken.changes.end()));
  for (Adopted& one : taken.adopted) TakeAdopted(one);
  for (LoopInbox::Asked& asked : taken.asked) {
    batch_.push_back({-1, asked.peer, std::move(asked.line), nullptr, false, std::move(asked.call)});
  }
  for (auto& [fd, rest] : taken.handedBack) {
    Conn* conn = Register(fd, 0, EPOLLOUT);
    if (!conn) continue;
    conn->sending = true;
    conn->out = std::move(rest);
  }
}

IoLoop::Conn* IoLoop::Waiter(std::uint32_t peer, ReplyCall call) {
  Conn* conn = new Conn{-1, peer, {}, {}, false, std::move(call), {}};
  conns_.insert(conn);
  return conn;
}

IoLoop::Conn* IoLoop::Register(int fd, std::uint32_t peer, std::uint32_t events) {
  Conn* conn = new Conn{fd, peer, {}, {}, false, nullptr, {}};
  epoll_event event{};
  event.events = events;
  event.data.ptr = conn;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    const int error = errno;
    delete conn;
    ::close(fd);
    // Out of memory for the epoll entry: this connection is lost, the loop goes on.
    if (error == ENOMEM || error == ENOSPC) return nullptr;
    errno = error;
    ThrowErrno("epoll_ctl");
  }
  conns_.insert(conn);
  return conn;
}

void IoLoop::Hold(Ready& ready, HeldPoll held) {
  // Short of descriptors: answered at once, as a poll that had nothing to wait for.
  if (budget_.held.load(std::memory_order_relaxed) >= budget_.max) return Reply(ready, reply_);
  budget_.held.fetch_add(1, std::memory_order_relaxed);
  // Its owner is there for as long as the poll is held, and counts as gone from its end.
  if (!held.session.empty()) sessions_.PollBegan(held.session);
  // New connections go to whichever loop waits first, so one loop may take most of them;
  // a post's answers are then shared out over the cores only if the holds are.
  if (IoLoop* other = LeastHeld(); other != this) {
    if (ready.conn) Detach(ready.conn);
    return other->Adopt({ready.fd, ready.peer, std::move(held), std::move(ready.call)});
  }
  heldHere_.fetch_add(1, std::memory_order_relaxed);
  Conn* conn = ready.conn;
  if (conn) {
    conn->in.clear();  // it waited for the rest of its line, as a held one waits for EOF
  } else if (ready.call) {
    conn = Waiter(ready.peer, std::move(ready.call));
  } else {
    conn = Register(ready.fd, ready.peer, EPOLLIN | EPOLLRDHUP);
    if (!conn) return Unhold(held.session);
  }
  conn->session = held.session;
  held_.Keep(conn, std::move(held));
}

IoLoop* IoLoop::LeastHeld() {
  // A little slack, so that a hold moves only when the loops are clearly apart.
  constexpr std::size_t kSlack = 8;
  IoLoop* least = this;
  std::size_t fewest = heldHere_.load(std::memory_order_relaxed);
  for (IoLoop* peer : peers_) {
    const std::size_t held = peer->Held();
    if (held + kSlack < fewest) least = peer, fewest = held;
  }
  return least;
}

void IoLoop::Adopt(LoopInbox::Adopted adopted) {
  heldHere_.fetch_add(1, std::memory_order_relaxed);
  inbox_.Adopt(std::move(adopted));
}

void IoLoop::Ask(std::string line, std::uint32_t peer, ReplyCall call) {
  // Framed as a connection's line is: cut at its first line end, and refused (no reply)
  // past the limit.
  const std::string framed = line + "\r\n";
  std::optional<std::string_view> taken;
  try {
    taken = PeekLine(framed, kMaxRequestLine);
  } catch (const LineTooLong&) {
    return call(std::string());
  }
  inbox_.Ask({std::string(*taken), peer, std::move(call)});
}

// A post may have come while the poll changed loops: looked at once more before it waits.
void IoLoop::TakeAdopted(Adopted& adopted) {
  // A history that cannot be read fails the poll: an empty reply closes it.
  const std::optional<HistoryHeader> now = answers_.ComposeHeld(adopted.held, heldReply_);
  if (!now || HistoryAnswers::Due(adopted.held, *now)) {
    Unhold(adopted.held.session);
    if (adopted.call) return adopted.call(heldReply_);
    return Reply(adopted.fd, nullptr, heldReply_, false);
  }
  Conn* conn = adopted.call ? Waiter(adopted.peer, std::move(adopted.call))
                            : Register(adopted.fd, adopted.peer, EPOLLIN | EPOLLRDHUP);
  if (!conn) return Unhold(adopted.held.session);
  conn->session = adopted.held.session;
  held_.Keep(conn, std::move(adopted.held));
}

// Callers in this process whose polls are held here hear at once that no reply comes; a
// connection learns it when it is closed.
void IoLoop::TellCallersTheEnd() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    Conn* conn = *it;
    if (!conn->call) {
      ++it;
      continue;
    }
    Release(conn);
    it = conns_.erase(it);
    const ReplyCall call = std::move(conn->call);
    delete conn;
    call(std::nullopt);
  }
}

void IoLoop::Unhold(const std::string& session) {
  budget_.held.fetch_sub(1, std::memory_order_relaxed);
  heldHere_.fetch_sub(1, std::memory_order_relaxed);
  if (!session.empty()) sessions_.PollEnded(session);
}

// A held peer says nothing more; what it sends anyway is read and dropped, and its close
// gives its descriptor back at once.
void IoLoop::ReadHeld(Conn* conn) {
  char discard[512];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::recv(conn->fd, discard, sizeof discard, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return Drop(conn);
  }
}

void IoLoop::Release(Conn* conn) {
  if (held_.Release(conn)) Unhold(conn->session);
}

void IoLoop::AnswerHeld(Conn* conn, const std::string& reply) {
  Unhold(conn->session);
  if (conn->call) {
    const ReplyCall call = std::move(conn->call);
    conns_.erase(conn);
    delete conn;
    return call(reply);
  }
  Reply(conn->fd, conn, reply, false);
}

void IoLoop::Drop(Conn* conn, bool unread) {
  Release(conn);
  conns_.erase(conn);
  // Closing also takes it out of the epoll set.
  if (unread) {
    Finish(conn->fd);
  } else {
    ::close(conn->fd);
  }
  delete conn;
}

void IoLoop::Detach(Conn* conn) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, conn->fd, nullptr);
  conns_.erase(conn);
  delete conn;
}

}  // namespace zorim
