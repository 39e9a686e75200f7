// JoinReply.h: the reply to a join, read in one place for every reader.
//
//   status   "Y": joined; "YP": joined, and the moderator password was right; any other
//            line: the name is taken, and nothing follows
//   count    the room's member count after the join, in decimal     } only after "Y" or
//   names    the member list, a name a line, the joiner's among it   } "YP"
//
// The server sends the count and the list only once the join is on stable storage, then
// closes. A line holding byte 26 ends the list for every reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorim {

enum class JoinStatus { Taken, Joined, JoinedAsModerator };

// What a status line says.
JoinStatus JoinStatusOf(std::string_view statusLine);

struct JoinAnswer {
  JoinStatus status = JoinStatus::Taken;
  int count = 0;                   // for a join that was taken only
  std::vector<std::string> names;  // the same
};

// The join reply in `bytes`, all the server sent before it closed, read whole: nothing when
// it is cut short (no whole status line; a join without its count line; a list cut inside
// a line, or without `name`, the name that joined) or is no join reply at all.
std::optional<JoinAnswer> ReadJoinReply(std::string_view bytes, std::string_view name);

}  // namespace zorim
