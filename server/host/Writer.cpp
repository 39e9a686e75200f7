// Writer.cpp: the writer thread.
#include "Writer.h"

#include "RequestHandler.h"

namespace zorim {

Writer::Writer(Server& server, PublishedState& published, OwnChanges& own, Fatal fatal)
    : server_(server), published_(published), own_(own), fatal_(std::move(fatal)) {}

Writer::~Writer() { Stop(); }

void Writer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Writer::Submit(WriteJob job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job.to.Abandon();
}

void Writer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  for (WriteJob& job : queue_) job.to.Abandon();
  queue_.clear();
}

void Writer::Run() {
  // The writer runs at the I/O threads' priority: a post reaches the held polls only once
  // its history record is written, and at nice 10 the writer fell behind under a fleet of
  // plain polls (a post took p50 6 ms, p99 17 ms to reach a held desktop beside 200 plain
  // desktops, against 2 and 6.5 ms at nice 0, with the plain polls no slower; bench/run.sh
  // writer). The password checks, slow by design, stay at nice 10.
  try {
    std::deque<WriteJob> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        batch.swap(queue_);
      }
      for (WriteJob& job : batch) Handle(job);
      batch.clear();
    }
  } catch (const std::exception& e) {
    fatal_(std::string("the writer stopped: ") + e.what());
  } catch (...) {
    fatal_("the writer stopped");
  }
}

void Writer::Handle(WriteJob& job) {
  // The watch's reports of these files' changes are this request's own, not news.
  const std::vector<std::string>& files = job.files;
  own_.Begin(files);
  BufferedConnection conn(std::move(job.line));
  {
    std::lock_guard lock(server_.RequestLock);
    try {
      IdTCPServer1Exception(conn, server_.store, server_.state, job.moderator);
    } catch (const std::exception&) {
      // A failed request: the lines written before the failure still go out.
    } catch (...) {
      // The same for anything else a request may throw; the writer goes on.
    }
    published_.Publish(server_.state);
  }
  own_.End(files);
  job.to.Send(conn.Output());
}

}  // namespace zorim
