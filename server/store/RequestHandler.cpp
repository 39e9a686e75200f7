// RequestHandler.cpp: dispatch and the handling of each kind of request.
#include "RequestHandler.h"

#include <limits>
#include <vector>

#include "Fields.h"
#include "RequestKind.h"
#include "StoreError.h"
#include "TextFile.h"

namespace zorim {
namespace {

// A name is a line of the members list: a line end would split it in two, and byte 26 ends
// the list for every reader, hiding each name after it.
void RequireMemberName(std::string_view name) {
  if (name.find_first_of("\r\n\x1A") != std::string_view::npos) {
    throw MalformedRequest("a user name holds a byte the members list cannot hold");
  }
}

void Join(std::string_view line, Connection& conn, RoomStore& store, ServerState& state,
          bool moderator) {
  const auto parsed = ParseFields(line, 2, 4);
  const std::string& membersFile = parsed.fields[0];
  const std::string& dialogFile = parsed.fields[1];
  const std::string& userName = parsed.fields[2];
  RequireFileName(membersFile);
  RequireFileName(dialogFile);
  RequireMemberName(userName);

  store.ClearDialog(dialogFile);
  const int count = store.ReadCount(membersFile);
  std::string status = store.IsMember(membersFile, userName) ? "N" : "Y";
  if (moderator) status += "P";
  conn.WriteLine(status);
  if (status.front() == 'Y') {
    if (count == std::numeric_limits<int>::max()) {
      throw StoreError(store.Dir() + membersFile, "count would overflow");
    }
    const int newCount = count + 1;
    RoomStore::MemberChange change = store.BeginJoin(membersFile);
    store.WriteCount(membersFile, newCount, true);
    store.AppendMember(membersFile, userName);
    RoomStore::JoinLog log = store.OpenJoinLog();
    store.AppendJoinCount(log, newCount);
    // The count line and the list confirm the join: they are held back until it is on
    // stable storage, and dropped when it had to be undone.
    change.End();
    conn.WriteLine(FormatCount(newCount));
    conn.WriteLines(store.MemberListAsSent(membersFile));
  }
  state.LastJoined = userName;
}

void Leave(std::string_view line, RoomStore& store, ServerState& state) {
  const auto parsed = ParseFields(line, 2, 3);
  const std::string& membersFile = parsed.fields[0];
  RequireFileName(membersFile);
  RequireFileName(parsed.fields[1]);

  // Read first so that a count file that is no number fails the leave before any member
  // data changes; the new count is then the number of names left on the list.
  store.ReadCount(membersFile);
  RoomStore::MemberChange change = store.BeginLeave(membersFile);
  const int left = store.RemoveMember(membersFile, parsed.fields[2]);
  store.WriteCount(membersFile, left, false);
  change.End();
  state.LastLeft = parsed.fields[2];
}

void Poll(std::string_view line, Connection& conn, RoomStore& store) {
  const auto parsed = ParseFields(line, 2, 2);
  RequireFileName(parsed.fields[1]);
  conn.WriteLine(store.ReadLastMessage(parsed.fields[1]));
}

void Post(std::string_view line, RoomStore& store) {
  const auto parsed = ParseFields(line, 1, 2);
  RequireFileName(parsed.fields[1]);
  store.WriteLastMessage(parsed.fields[1], line.substr(parsed.rest));
}

}  // namespace

void IdTCPServer1Exception(Connection& conn, RoomStore& store, ServerState& state, bool moderator) {
  const std::string line = conn.ReadLine();
  switch (Classify(line)) {
    case RequestKind::Hangup:
      conn.Close();
      return;
    case RequestKind::Empty:
      throw MalformedRequest("empty request line");
    case RequestKind::Join:
      return Join(line, conn, store, state, moderator);
    case RequestKind::QueryLastJoined:
      return conn.WriteLine(state.LastJoined);
    case RequestKind::QueryLastLeft:
      return conn.WriteLine(state.LastLeft);
    case RequestKind::Leave:
      return Leave(line, store, state);
    case RequestKind::Poll:
      return Poll(line, conn, store);
    case RequestKind::Post:
      return Post(line, store);
  }
}

}  // namespace zorim
