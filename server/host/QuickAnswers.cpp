// QuickAnswers.cpp: polls from memory, queries from what the writer published.
#include "QuickAnswers.h"

#include "Fields.h"
#include "OwnChanges.h"
#include "RequestHandler.h"
#include "RoomDirectory.h"
#include "RoomListLines.h"
#include "StoreError.h"

namespace zorim {

Routing QuickAnswers::Answer(std::string_view line, bool trustCache, std::string& reply,
                             HeldPoll* held) const {
  reply.clear();
  if (history_) {
    if (const std::optional<Room> room = ParseMembersLine(line)) {
      Members(*room, reply);
      return Routing();
    }
    if (IsRoomListLine(line)) {
      RoomList(reply);
      return Routing();
    }
    const HistoryAnswer answer = history_->Answer(
        line, [&] { return LastMessage(line, trustCache); },
        [this](const std::string& membersFile) { return MembersGenOf(membersFile); }, reply, held);
    if (answer == HistoryAnswer::Hold) return Routing(Route::Hold);
    if (answer == HistoryAnswer::Answered) return Routing();
  }
  switch (const RequestKind kind = Classify(line)) {
    case RequestKind::Hangup:
    case RequestKind::Empty:
      return Routing();  // closed with no reply
    case RequestKind::QueryLastJoined:
      reply = published_.LastJoined();
      reply.append("\r\n");
      return Routing();
    case RequestKind::QueryLastLeft:
      reply = published_.LastLeft();
      reply.append("\r\n");
      return Routing();
    case RequestKind::Poll:
      Poll(line, trustCache, reply);
      return Routing();
    case RequestKind::Join:
    case RequestKind::Leave:
    case RequestKind::Post:
      return ForWriter(kind, line);
  }
  return Routing();
}

Routing QuickAnswers::ForWriter(RequestKind kind, std::string_view line) const {
  Routing routing(Route::ToWriter);
  try {
    // A post's fields start at its first byte, a join's and a leave's after their mark; a
    // join has its name and password besides.
    const bool join = kind == RequestKind::Join;
    const ParsedFields parsed = ParseFields(line, kind == RequestKind::Post ? 1 : 2, join ? 4 : 2);
    routing.files = OwnChanges::FilesOf(kind, parsed.fields[0], parsed.fields[1]);
    if (join && moderatorConfigured_ && !parsed.fields[3].empty()) {
      routing.route = Route::ToPasswordCheck;
      routing.password = parsed.fields[3];
    }
  } catch (const MalformedRequest&) {
    // The handler refuses it before it touches a file.
  }
  return routing;
}

std::optional<HistoryHeader> QuickAnswers::ComposeHeld(const HeldPoll& held,
                                                       std::string& reply) const {
  std::optional<HistoryHeader> header = history_->Compose(held, reply);
  if (header && held.members) {
    header->members = MembersGenOf(held.membersFile);
    if (header->members) HistoryAnswers::AddMembers(*header->members, reply);
  }
  return header;
}

namespace {

// The names of a room's list, each with its line end, as the list line sends them.
std::optional<std::string> ListOf(const RoomStore& store, const std::string& membersFile,
                                  std::size_t* count = nullptr) {
  if (!IsValidFileName(membersFile)) return std::nullopt;
  std::string list;
  std::size_t names = 0;
  try {
    store.ListMembers(membersFile, [&](const std::string& name) {
      list.append(name).append("\r\n");
      ++names;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (count) *count = names;
  return list;
}

}  // namespace

std::optional<std::uint64_t> QuickAnswers::MembersGenOf(const std::string& membersFile) const {
  if (!IsValidFileName(membersFile)) return std::nullopt;
  return generations_.Of(store_.Dir() + membersFile + "s");
}

void QuickAnswers::ListChanged(const std::string& listFile) {
  generations_.Changed(store_.Dir() + listFile);
}

// The member list: its header, then the names; closed with no reply when it cannot be read.
// The GEN is taken first: should the list change while it is read, the client holds an
// older GEN with the newer names, and its next held poll is answered at once.
void QuickAnswers::Members(const Room& room, std::string& reply) const {
  const std::optional<std::uint64_t> generation = MembersGenOf(room.membersFile);
  if (!generation) return;
  std::size_t count = 0;
  const std::optional<std::string> list = ListOf(store_, room.membersFile, &count);
  if (!list) return;
  reply = MembersHeaderLine(*generation, count);
  reply.append("\r\n").append(*list);
}

// The rooms as the web page lists them; closed with no reply when the chat directory cannot
// be read, so that the client offers its own list rather than none.
void QuickAnswers::RoomList(std::string& reply) const {
  std::error_code error;
  const std::vector<std::string> rooms = ListRooms(store_.Dir(), &error);
  if (!error) reply = RoomListReply(rooms);
}

std::optional<std::string> QuickAnswers::LastMessage(std::string_view line, bool trustCache) const {
  try {
    const ParsedFields parsed = ParseFields(line, 2, 2);
    return LastMessageOf(parsed.fields[1], trustCache);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> QuickAnswers::LastMessageOf(const std::string& dialogFile,
                                                       bool trustCache) const {
  try {
    RequireFileName(dialogFile);
    std::uint64_t ticket = 0;
    std::string last;
    if (trustCache && cache_.AppendTo(dialogFile, last, ticket)) return last;
    last = store_.ReadLastMessage(dialogFile);
    if (trustCache) cache_.Keep(dialogFile, last, ticket);
    return last;
  } catch (const std::exception&) {
    return std::nullopt;  // a failed poll: closed with no reply
  }
}

// The hot path of every plain poll: the cached line goes straight into the reply.
void QuickAnswers::Poll(std::string_view line, bool trustCache, std::string& reply) const {
  try {
    const ParsedFields parsed = ParseFields(line, 2, 2);
    const std::string& dialogFile = parsed.fields[1];
    RequireFileName(dialogFile);
    std::uint64_t ticket = 0;
    if (trustCache && cache_.AppendTo(dialogFile, reply, ticket)) {
      reply.append("\r\n");
      return;
    }
    const std::string last = store_.ReadLastMessage(dialogFile);
    if (trustCache) cache_.Keep(dialogFile, last, ticket);
    reply = last;
    reply.append("\r\n");
  } catch (const std::exception&) {
    reply.clear();  // a failed poll: closed with no reply
  }
}

}  // namespace zorim
