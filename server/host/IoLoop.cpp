// IoLoop.cpp: the event loop of one I/O thread.
#include "IoLoop.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "LineFraming.h"
#include "OperatorLog.h"
#include "RequestHandler.h"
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

struct IoLoop::Conn {
  int fd;
  std::uint32_t peer;
  std::string in;   // while reading: the line so far
  std::string out;  // while sending: what is left of the reply
  bool sending = false;
};

IoLoop::IoLoop(int listenFd, const QuickAnswers& answers, DirectoryWatch& watch, Writer& writer,
               PasswordChecks& checks, Fatal fatal)
    : listenFd_(listenFd),
      answers_(answers),
      watch_(watch),
      writer_(writer),
      checks_(checks),
      fatal_(std::move(fatal)) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) ThrowErrno("epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) ThrowErrno("eventfd");
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = &wakeTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) ThrowErrno("epoll_ctl");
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
    ::close(conn->fd);
    delete conn;
  }
  for (auto& [fd, rest] : handedBack_) ::close(fd);
  ::close(wakeFd_);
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

void IoLoop::Stop() {
  {
    std::lock_guard lock(handMutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
}

void IoLoop::SendLater(int fd, std::string rest) {
  {
    std::lock_guard lock(handMutex_);
    handedBack_.emplace_back(fd, std::move(rest));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
}

void IoLoop::Run() {
  try {
    epoll_event events[kMaxEvents];
    for (;;) {
      int timeout = -1;
      if (!accepting_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            resumeAt_ - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      const int n = ::epoll_wait(epollFd_, events, kMaxEvents, timeout);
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
          } else {
            Read(conn->fd, conn->peer, conn);
          }
        }
      }
      // Every change to the chat directory made before these lines arrived is applied
      // before any of them is answered from memory. Reported changes are read even with no
      // line to answer: the descriptor stays readable until they are, and would wake this
      // loop again at once.
      if (!batch_.empty() || changes) {
        const bool trustCache = watch_.CatchUp(changes);
        for (Ready& ready : batch_) Dispatch(ready, trustCache);
      }
      {
        std::lock_guard lock(handMutex_);
        if (stopping_) return;
      }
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
    batch_.push_back({fd, peer, std::string(*line), conn, unread});
  } else if (!conn) {
    if (Conn* waiting = Register(fd, peer, EPOLLIN)) waiting->in.assign(received);
  }
}

void IoLoop::Dispatch(Ready& ready, bool trustCache) {
  const Route route = answers_.Answer(ready.line, trustCache, reply_);
  if (route == Route::Answered) return Reply(ready.fd, ready.conn, reply_, ready.unread);
  if (ready.conn) Detach(ready.conn);
  WriteJob job{ready.fd, std::move(ready.line), false, ready.peer, this};
  if (route == Route::ToWriter) return writer_.Submit(std::move(job));
  std::string password = JoinPassword(job.line).value_or("");
  checks_.Submit(std::move(job), std::move(password));
}

void IoLoop::Reply(int fd, Conn* conn, std::string_view bytes, bool unread) {
  const ssize_t sent = bytes.empty() ? 0 : SendSome(fd, bytes);
  if (sent < 0 || static_cast<std::size_t>(sent) == bytes.size()) {
    if (conn) return Drop(conn);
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

void IoLoop::ContinueSending(Conn* conn) {
  const ssize_t sent = SendSome(conn->fd, conn->out);
  if (sent < 0 || static_cast<std::size_t>(sent) == conn->out.size()) return Drop(conn);
  conn->out.erase(0, static_cast<std::size_t>(sent));
}

void IoLoop::TakeHandedBack() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
  std::vector<std::pair<int, std::string>> taken;
  {
    std::lock_guard lock(handMutex_);
    taken.swap(handedBack_);
  }
  for (auto& [fd, rest] : taken) {
    Conn* conn = Register(fd, 0, EPOLLOUT);
    if (!conn) continue;
    conn->sending = true;
    conn->out = std::move(rest);
  }
}

IoLoop::Conn* IoLoop::Register(int fd, std::uint32_t peer, std::uint32_t events) {
  Conn* conn = new Conn{fd, peer, {}, {}, false};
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

void IoLoop::Drop(Conn* conn) {
  conns_.erase(conn);
  Finish(conn->fd);  // closing also takes it out of the epoll set
  delete conn;
}

void IoLoop::Detach(Conn* conn) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, conn->fd, nullptr);
  conns_.erase(conn);
  delete conn;
}

}  // namespace zorim
