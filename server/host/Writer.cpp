// Writer.cpp: the writer thread.
#include "Writer.h"

#include "OperatorLog.h"
#include "RequestHandler.h"
#include "RequestKind.h"
#include "RequestLines.h"
#include "SessionLines.h"

namespace zorim {
namespace {

std::string AddressOf(std::uint32_t peer) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&peer);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

void TellRefused(std::uint32_t peer) {
  static OncePerMinute warning;
  if (!warning.Due()) return;
  TellOperator("refused a post or leave from " + AddressOf(peer) +
               " under a name another session has claimed (told at most once a minute)");
}

// The sessions' file could not be written: the line itself is handled (or the sweep goes on
// next time); the operator hears of it once a minute at most.
void TellSessionsNotKept(const std::exception& e) {
  static OncePerMinute warning;
  if (warning.Due()) TellOperator(std::string("the sessions could not be kept: ") + e.what());
}

}  // namespace

Writer::Writer(Server& server, PublishedState& published, OwnChanges& own, SessionTable& sessions,
               Fatal fatal)
    : server_(server),
      published_(published),
      own_(own),
      sessions_(sessions),
      fatal_(std::move(fatal)) {}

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
    auto nextSweep = std::chrono::steady_clock::now() + sweep_;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, nextSweep, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        batch.swap(queue_);
      }
      for (WriteJob& job : batch) Handle(job);
      batch.clear();
      if (std::chrono::steady_clock::now() >= nextSweep) {
        Sweep();
        nextSweep = std::chrono::steady_clock::now() + sweep_;
      }
    }
  } catch (const std::exception& e) {
    fatal_(std::string("the writer stopped: ") + e.what());
  } catch (...) {
    fatal_("the writer stopped");
  }
}

Writer::Applied Writer::Apply(const std::string& line, const std::vector<std::string>& files,
                              bool moderator) {
  // The watch's reports of these files' changes are this request's own, not news.
  own_.Begin(files);
  BufferedConnection conn(line);
  bool handled = false;
  {
    std::lock_guard lock(server_.RequestLock);
    try {
      IdTCPServer1Exception(conn, server_.store, server_.state, moderator);
      handled = true;
    } catch (const std::exception&) {
      // A failed request: the lines written before the failure still go out.
    } catch (...) {
      // The same for anything else a request may throw; the writer goes on.
    }
    published_.Publish(server_.state);
  }
  own_.End(files);
  return {conn.Output(), handled};
}

void Writer::Handle(WriteJob& job) {
  if (job.session.act == JobSession::Act::Rejoin) return Rejoin(job);
  switch (Judge(sessions_, job.line, job.session)) {
    case Verdict::Refuse:
      TellRefused(job.peer);
      return job.to.Send("");
    case Verdict::AlreadyStored:
      return job.to.Send("");
    case Verdict::Handle:
      break;
  }
  Applied applied = Apply(job.line, job.files, job.moderator);
  // What a failed request wrote still goes out, but it changed no session.
  if (!applied.handled) return job.to.Send(applied.output);
  try {
    Settle(sessions_, job.line, job.session, job.moderator, applied.output);
  } catch (const std::exception& e) {
    TellSessionsNotKept(e);  // the line is handled; only its session is not written down
  }
  job.to.Send(applied.output);
}

void Writer::Rejoin(WriteJob& job) {
  const std::optional<SessionOwner> owner = sessions_.OwnerOf(job.session.key);
  if (!owner) return job.to.Send(SessionReplyLine(SessionAnswer::Unknown) + "\r\n");
  const Room room{owner->membersFile, owner->dialogFile};
  const Applied applied =
      Apply(JoinLine(room, owner->userName, ""),
            OwnChanges::FilesOf(RequestKind::Join, room.membersFile, room.dialogFile),
            owner->moderator);
  // A room that cannot be joined now: no reply, and the owner asks again later.
  if (!applied.handled) return job.to.Send("");
  const bool back = applied.output.starts_with("Y");
  try {
    back ? sessions_.Back(job.session.key) : sessions_.Lost(job.session.key);
  } catch (const std::exception& e) {
    TellSessionsNotKept(e);
  }
  job.to.Send(SessionReplyLine(back ? SessionAnswer::Back : SessionAnswer::Taken) + "\r\n");
}

void Writer::Sweep() {
  std::vector<AwaySession> away;
  try {
    away = sessions_.TakeAway();
  } catch (const std::exception& e) {
    TellSessionsNotKept(e);
    return;
  }
  for (const AwaySession& gone : away) {
    const Room room{gone.owner.membersFile, gone.owner.dialogFile};
    Apply(LeaveLines(room, gone.owner.userName).front(),
        OwnChanges::FilesOf(RequestKind::Leave, room.membersFile, room.dialogFile), false);
  }
}

}  // namespace zorim
