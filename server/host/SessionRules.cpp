// SessionRules.cpp: the claims a line meets on its way to the handler.
#include "SessionRules.h"

#include <vector>

#include "Fields.h"
#include "RequestKind.h"
#include "SessionLines.h"

namespace zorim {
namespace {

// The room and the names a line may speak under: a post's every prefix before ":>>" (a
// name may itself hold ":>>"), a leave's one name.
struct Named {
  RequestKind kind = RequestKind::Empty;
  std::string membersFile;
  std::string dialogFile;
  std::vector<std::string> names;
};

// Gives nothing both for kinds that carry no name here and for lines that fail to parse. Judge
// then lets the line through to the handler, and Settle leaves the sessions alone.
std::optional<Named> NamesOf(std::string_view line) {
  Named named;
  named.kind = Classify(line);
  try {
    if (named.kind == RequestKind::Post) {
      const ParsedFields parsed = ParseFields(line, 1, 2);
      const std::string_view message = line.substr(parsed.rest);
      // The message "a:>>b:>>hi" yields "a" and then "a:>>b", as the search resumes one character
      // past each match. A message without ":>>" yields no names.
      for (std::size_t at = message.find(":>>"); at != std::string_view::npos;
           at = message.find(":>>", at + 1)) {
        named.names.emplace_back(message.substr(0, at));
      }
      named.membersFile = parsed.fields[0];
      named.dialogFile = parsed.fields[1];
      return named;
    }
    if (named.kind == RequestKind::Leave || named.kind == RequestKind::Join) {
      ParsedFields parsed = ParseFields(line, 2, named.kind == RequestKind::Leave ? 3 : 4);
      named.membersFile = parsed.fields[0];
      named.dialogFile = parsed.fields[1];
      named.names.push_back(std::move(parsed.fields[2]));
      return named;
    }
  } catch (const MalformedRequest&) {
  }
  return std::nullopt;
}

// A name a session may claim: one the clients' own rules allow in a list and a line.
bool Claimable(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // control characters and bar names with non-ASCII letters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

Verdict Judge(const SessionTable& sessions, std::string_view line, const JobSession& job) {
  const std::optional<Named> named = NamesOf(line);
  if (!named) return Verdict::Handle;
  const bool as = job.act == JobSession::Act::As;
  if (named->kind == RequestKind::Post) {
    // Which prefix is the real name cannot be told from the line, so one prefix claimed by another
    // session refuses the post, even if a different prefix is the sender's own.
    for (const std::string& name : named->names) {
      const std::optional<std::string> owner = sessions.PostClaimOf(named->dialogFile, name);
      if (owner && !(as && job.key == *owner)) return Verdict::Refuse;
    }
    // Asked only after the claims pass, so a repeated post under another's name is still refused.
    if (as && job.id && sessions.Posted(job.key, *job.id)) return Verdict::AlreadyStored;
    return Verdict::Handle;
  }
  if (named->kind == RequestKind::Leave) {
    const std::optional<std::string> owner = sessions.ClaimOf(named->membersFile, named->names[0]);
    if (!owner || job.act == JobSession::Act::Operator) return Verdict::Handle;
    // The owner's key is compared first; another session passes only if it moderates this same
    // members file.
    if (as && (job.key == *owner || sessions.Moderates(job.key, named->membersFile))) {
      return Verdict::Handle;
    }
    return Verdict::Refuse;
  }
  return Verdict::Handle;
}

// Run it after the handler, with the line and job that Judge saw, since a join's outcome is read
// from `output`.
void Settle(SessionTable& sessions, std::string_view line, const JobSession& job, bool moderator,
            std::string& output) {
  const std::optional<Named> named = NamesOf(line);
  if (!named) return;
  // A post may have no names, so the first is read only when there is one.
  const std::string& name = named->names.empty() ? std::string() : named->names[0];
  switch (named->kind) {
    case RequestKind::Join:
      // A reply starting with "Y" marks a join that succeeded; the token line is appended after
      // the handler's own bytes.
      if (job.act == JobSession::Act::Claim && output.starts_with("Y") && Claimable(name)) {
        const std::string token =
            sessions.Open({named->membersFile, named->dialogFile, name, moderator});
        output.append(SessionReplyLine(SessionAnswer::Token, token)).append("\r\n");
      }
      return;
    case RequestKind::Leave: {
      const std::optional<std::string> owner = sessions.ClaimOf(named->membersFile, name);
      if (!owner) return;
      // The owner's own leave ends its session by key; a leave on another's behalf goes by list
      // and name instead.
      if (job.act == JobSession::Act::As && job.key == *owner) return sessions.Left(*owner);
      return sessions.Removed(named->membersFile, name);
    }
    case RequestKind::Post:
      // Stores the number that Judge looks up through Posted when the same post is sent again.
      if (job.act == JobSession::Act::As && job.id) sessions.RememberPost(job.key, *job.id);
      return;
    default:
      return;
  }
}

}  // namespace zorim
