// QuickAnswers.h: the requests an I/O thread answers itself, without the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryAnswers.h"
#include "ListGenerations.h"
#include "PollCache.h"
#include "PublishedState.h"
#include "RequestKind.h"
#include "RoomStore.h"

namespace zorim {

// Where a request line goes from the I/O thread that read it.
enum class Route {
  Answered,         // the reply (possibly none) is ready; the connection then closes
  ToWriter,         // a join, leave or post: the writer handles it
  ToPasswordCheck,  // a join with a password to verify before the writer handles it
  Hold              // a held poll with nothing to say yet: wait for its room
};

// Where a request line goes, and what was read of it on the way: the stages after the I/O
// thread take these instead of parsing the line again. The handler reads the line itself.
struct Routing {
  explicit Routing(Route to = Route::Answered) : route(to) {}
  Route route;
  std::string password;            // ToPasswordCheck: the join's password
  std::vector<std::string> files;  // ToWriter, ToPasswordCheck: the files it may change
};

// Answers polls, the two queries, the hang-up line and lines that fail before touching a
// file, with the bytes the request handler would send for them. Polls come from the
// cache when `trustCache`, else from the dialog file (and are kept when trusted). With
// `history`, the history probe and extended polls go there first, and the member list and
// room list lines are answered.
class QuickAnswers {
 public:
  QuickAnswers(const RoomStore& store, PollCache& cache, const PublishedState& published,
               bool moderatorConfigured, const HistoryAnswers* history = nullptr)
      : store_(store),
        cache_(cache),
        published_(published),
        moderatorConfigured_(moderatorConfigured),
        history_(history) {}

  // Fills `reply` (emptied first) when the route is Answered. With `held`, a held poll
  // with nothing to say yet gives Hold and fills `held`, and `reply` then holds the answer
  // for when it cannot wait; without it, a held poll is answered at once.
  Routing Answer(std::string_view line, bool trustCache, std::string& reply,
                 HeldPoll* held = nullptr) const;

  // What a held poll is answered with now (HistoryAnswers::Compose). Needs history. Nothing,
  // with `reply` empty, when the room's history cannot be read now: the poll then fails.
  std::optional<HistoryHeader> ComposeHeld(const HeldPoll& held, std::string& reply) const;
  // The GEN of a room's member list now, or nothing when the list is not a plain file.
  std::optional<std::uint64_t> MembersGenOf(const std::string& membersFile) const;
  // The server has changed a room's list (ROOM.nmss): its GEN moves on. The writer's call.
  void ListChanged(const std::string& listFile);
  // The room's last message as a plain poll gives it, or nothing when that poll fails.
  std::optional<std::string> LastMessageOf(const std::string& dialogFile, bool trustCache) const;

 private:
  void Poll(std::string_view line, bool trustCache, std::string& reply) const;
  // A join, leave or post: its files, and for a join with a password, the check first.
  Routing ForWriter(RequestKind kind, std::string_view line) const;
  void Members(const Room& room, std::string& reply) const;
  void RoomList(std::string& reply) const;
  std::optional<std::string> LastMessage(std::string_view line, bool trustCache) const;

  const RoomStore& store_;
  PollCache& cache_;
  const PublishedState& published_;
  const bool moderatorConfigured_;
  const HistoryAnswers* history_;
  mutable ListGenerations generations_;
};

}  // namespace zorim
