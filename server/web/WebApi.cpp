// WebApi.cpp: the page's requests as the desktop's request lines.
#include "WebApi.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "Cp1251.h"
#include "Fields.h"
#include "HistoryLines.h"
#include "HistoryReply.h"
#include "JoinReply.h"
#include "LineFraming.h"
#include "RoomDirectory.h"

namespace zorim {
namespace {

using nlohmann::json;

// Polls one browser may hold at once: a tab holds one; a few more cover a reload.
constexpr int kMaxPollsPerSession = 4;

WebReply Error(int status, std::string_view code, const std::string& message) {
  return {status, json{{"error", code}, {"message", message}}.dump()};
}

WebReply Ok(const json& body = json::object()) { return {200, body.dump()}; }

WebReply BadRequest(const std::string& what) { return Error(400, "bad-request", what); }

WebReply Unavailable() {
  return Error(503, "unavailable", "Сервер сейчас не может выполнить запрос. Попробуйте ещё раз.");
}

WebReply SessionGone() {
  return Error(401, "session",
               "Вы больше не в комнате: вас удалили из неё, вы вышли в другой вкладке, или "
               "связи не было дольше минуты. Войдите снова.");
}

// The body as a JSON object, or nothing.
std::optional<json> ReadBody(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> StringField(const json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::vector<std::string_view> Lines(std::string_view reply) {
  std::vector<std::string_view> lines;
  while (!reply.empty()) {
    const std::size_t end = reply.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(reply);
      break;
    }
    lines.push_back(reply.substr(0, end));
    reply.remove_prefix(end + 2);
  }
  return lines;
}

// Why a name cannot be used, or nothing: a name is a line of the members list and a field
// of every request, so it holds no "+", no line end and no byte that ends the list.
std::optional<std::string> NameProblem(const std::optional<std::string>& name) {
  if (!name || name->find_first_not_of(" \t") == std::string::npos) return "Введите имя.";
  if (name->find('+') != std::string::npos) return "Имя не может содержать знак «+».";
  for (const char c : *name) {
    if (static_cast<unsigned char>(c) < 0x20) return "В имени не может быть управляющих знаков.";
  }
  if (!Utf8ToCp1251Exact(*name)) return "В имени есть знаки, которых нет в кодировке Windows-1251.";
  return std::nullopt;
}

std::optional<HistoryHeader> HeaderOf(const std::optional<std::string>& reply) {
  if (!reply) return std::nullopt;
  const std::string_view text = *reply;
  return ParseHistoryHeader(text.substr(0, text.find("\r\n")));
}

json MembersOf(const std::vector<std::string>& names) {
  json members = json::array();
  for (const std::string& name : names) {
    if (!name.empty()) members.push_back(Cp1251ToUtf8(name));
  }
  return members;
}

// A history reply as the page reads it, or nothing when it is none.
std::optional<json> HistoryJson(std::string_view bytes) {
  const std::optional<HistoryReply> reply = ReadHistoryReply(bytes);
  if (!reply) return std::nullopt;
  json posts = json::array();
  for (const HistoryEntry& entry : reply->entries) {
    posts.push_back({{"seq", entry.seq}, {"text", Cp1251ToUtf8(entry.text)}});
  }
  return json{{"epoch", FormatEpoch(reply->header.epoch)},
              {"newest", reply->header.newest},
              {"posts", posts}};
}

}  // namespace

void WebApi::Handle(const WebRequest& request, Respond respond) {
  const std::string& path = request.path;
  if (path == "/api/rooms") {
    if (request.method != "GET") return respond(Error(405, "method", "GET only"));
    return Rooms(respond);
  }
  if (request.method != "POST") return respond(Error(405, "method", "POST only"));
  if (path == "/api/join") return Join(request, std::move(respond));
  if (path == "/api/poll") return Poll(request, std::move(respond));
  if (path == "/api/post") return Post(request, std::move(respond));
  if (path == "/api/leave") return Leave(request, std::move(respond));
  if (path == "/api/kick") return Kick(request, std::move(respond));
  respond(Error(404, "not-found", "no such request"));
}

void WebApi::Rooms(const Respond& respond) {
  json rooms = json::array();
  for (const std::string& room : ListRooms(chatDir_)) rooms.push_back(Cp1251ToUtf8(room));
  respond(Ok({{"rooms", rooms}}));
}

void WebApi::Join(const WebRequest& request, Respond respond) {
  const auto body = ReadBody(request.body);
  if (!body) return respond(BadRequest("the body is not a JSON object"));
  const auto name = StringField(*body, "name");
  const auto password = StringField(*body, "password").value_or("");
  const auto roomUtf8 = StringField(*body, "room");
  if (const auto problem = NameProblem(name)) return respond(Error(400, "name", *problem));
  const std::optional<std::string> room = roomUtf8 ? Utf8ToCp1251Exact(*roomUtf8) : std::nullopt;
  if (!room || !IsValidRoomName(*room)) {
    return respond(Error(400, "room", "Выберите комнату из списка."));
  }
  if (!RoomExists(chatDir_, *room)) {
    return respond(Error(
        404, "no-room",
        "Комнаты «" + *roomUtf8 + "» на этом сервере нет (список комнат покажет zorimadm rooms)."));
  }
  const std::string userName = *Utf8ToCp1251Exact(*name);
  const Room files = RoomFiles(*room);
  const std::uint32_t peer = request.peer;
  // Where the room's history stands before the join: every post after it is shown. A room
  // nobody has entered yet has no dialog file, and no answer: it is asked again after the
  // join, which makes the file.
  gate_.Ask(
      HistoryPollLine(files, std::nullopt), peer,
      [this, respond = std::move(respond), files, room = *room, roomUtf8 = *roomUtf8, userName,
       nameUtf8 = *name, password = Utf8ToCp1251(password),
       peer](std::optional<std::string> reply) mutable {
        std::optional<HistoryHeader> header = HeaderOf(reply);
        gate_.Ask(
            JoinLine(files, userName, password), peer,
            [this, respond = std::move(respond), header, files, room, roomUtf8, userName, nameUtf8,
             peer](std::optional<std::string> reply) mutable {
              const std::string text = reply.value_or("");
              const std::optional<JoinAnswer> joined = ReadJoinReply(text, userName);
              if (!joined) {
                // A join cut short is no join. Should the server have taken it all the same
                // (its reply broke off after the count), the name is freed again.
                if (JoinStatusOf(text.substr(0, text.find("\r\n"))) != JoinStatus::Taken) {
                  SendLeave(files, userName, peer, [](bool) {});
                }
                return respond(Unavailable());
              }
              if (joined->status == JoinStatus::Taken) {
                return respond(Error(409, "taken",
                                     "Имя «" + nameUtf8 + "» уже занято в комнате «" + roomUtf8 +
                                         "». Освободить его может модератор кнопкой «Выкинуть» или "
                                         "администратор сервера командой zorimadm leave " +
                                         roomUtf8 + " " + nameUtf8));
              }
              const bool moderator = joined->status == JoinStatus::JoinedAsModerator;
              // A browser that joined under this name before is replaced, not kept.
              sessions_.CloseName(room, userName);
              WebSession& session = sessions_.Open(room, userName, moderator, Clock::now());
              session.members = kUnknownGeneration;  // the first poll is told it
              json answer{{"token", session.token},
                          {"name", nameUtf8},
                          {"room", roomUtf8},
                          {"moderator", moderator},
                          {"members", MembersOf(joined->names)}};
              auto finish = [respond = std::move(respond),
                             answer](const std::optional<HistoryHeader>& at) mutable {
                answer["after"] = at ? at->newest : 0;
                answer["epoch"] = at ? FormatEpoch(at->epoch) : "";
                respond(Ok(answer));
              };
              if (header) return finish(header);
              gate_.Ask(HistoryPollLine(files, std::nullopt), peer,
                        [finish = std::move(finish)](std::optional<std::string> again) mutable {
                          finish(HeaderOf(again));
                        });
            });
      });
}

void WebApi::Poll(const WebRequest& request, Respond respond) {
  const auto body = ReadBody(request.body);
  if (!body) return respond(BadRequest("the body is not a JSON object"));
  const auto token = StringField(*body, "token");
  const auto after = body->find("after");
  if (!token || after == body->end() || !after->is_number_unsigned()) {
    return respond(BadRequest("poll needs token and after"));
  }
  WebSession* session = sessions_.Find(*token);
  if (!session) return respond(SessionGone());
  if (session->pollsOpen >= kMaxPollsPerSession) {
    return respond(Error(429, "too-many-polls", "too many polls at once for this session"));
  }
  ++session->pollsOpen;
  session->lastSeen = Clock::now();
  const std::string epoch = StringField(*body, "epoch").value_or("");
  const Room room = session->room;
  const std::uint32_t peer = request.peer;
  // The EPOCH the page knows: a history begun anew since is told at once.
  gate_.Ask(HeldPollLine(room, after->get<std::uint64_t>(), session->members, ParseEpoch(epoch)),
            peer,
            [this, respond = std::move(respond), token = *token, epoch, room,
             peer](std::optional<std::string> reply) mutable {
              WebSession* session = sessions_.Find(token);
              if (session) {
                --session->pollsOpen;
                session->lastSeen = Clock::now();
              }
              const auto history = reply ? HistoryJson(*reply) : std::nullopt;
              if (!history) return respond(session ? Unavailable() : SessionGone());
              const std::optional<std::uint64_t> members = HeaderOf(reply)->members;
              auto deliver = [this, respond = std::move(respond), token, room, peer,
                              members](json answer) mutable {
                WebSession* session = sessions_.Find(token);
                if (!session || !members || session->members == members) {
                  return respond(Ok(answer));
                }
                // The room's list is in another state: the page gets it with the posts.
                // The session takes the new GEN now: should the list not come, the next
                // poll waits for the next change instead of coming back at once.
                session->members = members;
                gate_.Ask(MembersLine(room), peer,
                          [this, respond = std::move(respond), token, room, peer,
                           answer = std::move(answer)](std::optional<std::string> list) mutable {
                            TakeMembers(token, room, peer, list, answer, std::move(respond), true);
                          });
              };
              if (epoch.empty() || (*history)["epoch"] == epoch) return deliver(*history);
              // The room's history started anew: from its beginning, not after a number of
              // the old one.
              gate_.Ask(HistoryPollLine(room, 0), peer,
                        [deliver = std::move(deliver)](std::optional<std::string> fresh) mutable {
                          const auto restarted = fresh ? HistoryJson(*fresh) : std::nullopt;
                          if (restarted) return deliver(*restarted);
                          deliver(json{{"epoch", ""}, {"newest", 0}, {"posts", json::array()}});
                        });
            });
}

// A list that no longer holds the session's own name: it was kicked, or freed by the
// operator; the page is told, and the session ends without a leave. One such list may be a
// hand edit caught half-way: it is asked for once more (`again`) before it counts.
void WebApi::TakeMembers(const std::string& token, const Room& room, std::uint32_t peer,
                         const std::optional<std::string>& list, json answer, Respond respond,
                         bool again) {
  WebSession* session = sessions_.Find(token);
  const std::string text = list.value_or("");
  const std::vector<std::string_view> lines = Lines(text);
  const auto header = lines.empty() ? std::nullopt : ParseMembersHeader(lines[0]);
  if (!session || !header || lines.size() < header->second + 1) return respond(Ok(answer));
  bool listed = false;
  json names = json::array();
  for (std::size_t i = 1; i <= header->second; ++i) {
    listed = listed || lines[i] == session->userName;
    if (!lines[i].empty()) names.push_back(Cp1251ToUtf8(lines[i]));
  }
  if (!listed && again) {
    return gate_.Ask(MembersLine(room), peer,
                     [this, respond = std::move(respond), token, room, peer,
                      answer = std::move(answer)](std::optional<std::string> list) mutable {
                       TakeMembers(token, room, peer, list, answer, std::move(respond), false);
                     });
  }
  session->members = header->first;
  if (!listed) {
    sessions_.Close(token);
    return respond(Error(401, "removed", "Вас удалили из комнаты."));
  }
  answer["members"] = std::move(names);
  respond(Ok(answer));
}

void WebApi::Post(const WebRequest& request, Respond respond) {
  const auto body = ReadBody(request.body);
  if (!body) return respond(BadRequest("the body is not a JSON object"));
  const auto token = StringField(*body, "token");
  const auto text = StringField(*body, "text");
  if (!token || !text) return respond(BadRequest("post needs token and text"));
  WebSession* session = sessions_.Find(*token);
  if (!session) return respond(SessionGone());
  session->lastSeen = Clock::now();
  // A message is one line, as the desktop's field makes it.
  std::string cp1251 = Utf8ToCp1251(*text);
  for (char& c : cp1251) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const std::string line = TrimTrailingBlanks(PostLine(session->room, session->userName, cp1251));
  if (line.size() + 2 > kMaxRequestLine) {
    return respond(Error(413, "too-long", "Сообщение слишком длинное."));
  }
  gate_.Ask(line, request.peer, [respond = std::move(respond)](std::optional<std::string> reply) {
    respond(reply ? Ok() : Unavailable());
  });
}

void WebApi::SendLeave(const Room& room, const std::string& userName, std::uint32_t peer,
                       std::function<void(bool)> done) {
  gate_.Ask(LeaveLines(room, userName).front(), peer,
            [done = std::move(done)](std::optional<std::string> reply) {
              if (done) done(reply.has_value());
            });
}

void WebApi::Leave(const WebRequest& request, Respond respond) {
  const auto body = ReadBody(request.body);
  const auto token = body ? StringField(*body, "token") : std::nullopt;
  if (!token) return respond(BadRequest("leave needs token"));
  WebSession* session = sessions_.Find(*token);
  if (!session) return respond(SessionGone());
  const Room room = session->room;
  const std::string userName = session->userName;
  sessions_.Close(*token);
  SendLeave(room, userName, request.peer,
            [respond = std::move(respond)](bool sent) { respond(sent ? Ok() : Unavailable()); });
}

void WebApi::Kick(const WebRequest& request, Respond respond) {
  const auto body = ReadBody(request.body);
  if (!body) return respond(BadRequest("the body is not a JSON object"));
  const auto token = StringField(*body, "token");
  const auto name = StringField(*body, "name");
  if (!token || !name) return respond(BadRequest("kick needs token and name"));
  WebSession* session = sessions_.Find(*token);
  if (!session) return respond(SessionGone());
  if (!session->moderator) {
    return respond(Error(403, "not-moderator", "Выкинуть может только модератор."));
  }
  if (const auto problem = NameProblem(name)) return respond(Error(400, "name", *problem));
  const std::string userName = *Utf8ToCp1251Exact(*name);
  const Room room = session->room;
  const std::string roomName = session->roomName;
  sessions_.CloseName(roomName, userName);
  SendLeave(room, userName, request.peer,
            [respond = std::move(respond)](bool sent) { respond(sent ? Ok() : Unavailable()); });
}

void WebApi::EndIdleSessions(Clock::time_point now) {
  for (const WebSession& gone : sessions_.TakeIdle(now, idleLimit_)) {
    SendLeave(gone.room, gone.userName, 0, nullptr);
  }
}

}  // namespace zorim
