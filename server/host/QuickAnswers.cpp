// QuickAnswers.cpp: polls from memory, queries from what the writer published.
#include "QuickAnswers.h"

#include "Fields.h"
#include "RequestHandler.h"
#include "RequestKind.h"
#include "StoreError.h"

namespace zorim {

Route QuickAnswers::Answer(std::string_view line, bool trustCache, std::string& reply) const {
  reply.clear();
  if (history_ && history_->Answer(
                      line, [&] { return PollAnswers(line, trustCache); }, reply)) {
    return Route::Answered;
  }
  switch (Classify(line)) {
    case RequestKind::Hangup:
    case RequestKind::Empty:
      return Route::Answered;  // closed with no reply
    case RequestKind::QueryLastJoined:
      reply = published_.LastJoined();
      reply.append("\r\n");
      return Route::Answered;
    case RequestKind::QueryLastLeft:
      reply = published_.LastLeft();
      reply.append("\r\n");
      return Route::Answered;
    case RequestKind::Poll:
      Poll(line, trustCache, reply);
      return Route::Answered;
    case RequestKind::Join:
      if (moderatorConfigured_) {
        const std::optional<std::string> password = JoinPassword(line);
        if (password && !password->empty()) return Route::ToPasswordCheck;
      }
      return Route::ToWriter;
    case RequestKind::Leave:
    case RequestKind::Post:
      return Route::ToWriter;
  }
  return Route::Answered;
}

bool QuickAnswers::PollAnswers(std::string_view line, bool trustCache) const {
  thread_local std::string plain;
  plain.clear();
  Poll(line, trustCache, plain);
  return !plain.empty();
}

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
