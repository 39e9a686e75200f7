// ServerHost.cpp: wiring the stages of the server together.
#include "ServerHost.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "OperatorLog.h"
#include "Sockets.h"

namespace zorim {
namespace {

void EndProcess(const std::string& why) {
  TellOperator(why + "; exiting");
  std::_Exit(1);
}

}  // namespace

ServerHost::ServerHost(Server& server, const std::string& address, std::uint16_t port,
                       unsigned ioThreads, Fatal fatal)
    : server_(server),
      fatal_(fatal ? std::move(fatal) : Fatal(EndProcess)),
      listenFd_(Listen(address, port)),
      history_(server.store.Dir()),
      historyAnswers_(history_),
      watch_(server.store.Dir(), cache_),
      answers_(server.store, cache_, published_, server.moderatorPassword.Configured(),
               &historyAnswers_),
      writer_(server, published_, fatal_),
      checks_([&server](
                  std::string_view password) { return server.moderatorPassword.Verify(password); },
              [this](WriteJob job) { writer_.Submit(std::move(job)); }, Finish) {
  history_.ReportWriteFailures([](const std::string& what) {
    static OncePerMinute warning;
    if (warning.Due()) TellOperator(what);
  });
  // On the writer thread, before the request's connection closes: a poll that starts after
  // a post sees it, in the last message and in the history.
  server_.store.ObserveDialogs(
      [this](const std::string& dialogFile, std::string_view line, RoomStore::DialogChange change) {
        cache_.Set(dialogFile, line);
        if (change == RoomStore::DialogChange::Posted) history_.Append(dialogFile, line);
      });
  const unsigned count = ioThreads ? ioThreads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(
        std::make_unique<IoLoop>(listenFd_, answers_, watch_, writer_, checks_, fatal_));
  }
}

ServerHost::~ServerHost() {
  Stop();
  server_.store.ObserveDialogs(nullptr);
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

void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace zorim
