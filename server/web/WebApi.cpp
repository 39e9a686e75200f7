// WebApi.cpp: the page's requests as the desktop's request lines.
#include "WebApi.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <exception>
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
#include "SessionLines.h"
#include "UserNames.h"

namespace zorim {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Polls one browser may hold at once: a tab holds one; a few more cover a reload.
constexpr int kMaxPollsPerSession = 4;

WebReply Error(int status, std::string_view code, const std::string& message) {
  return {status, json{{"error", code}, {"message", message}}.dump()};
}

WebReply Ok(const json& body = json::object()) { return {200, body.dump()}; }

// A request the page never makes: said plainly all the same, for whoever made it.
WebReply BadRequest(const std::string& what) {
  return Error(400, "bad-request", "Запрос не понят: " + what + ".");
}

WebReply Unavailable() {
  return Error(503, "unavailable", "Сервер сейчас не может выполнить запрос. Попробуйте ещё раз.");
}

WebReply SessionGone() {
  return Error(401, "session",
               "Вы больше не в комнате: вы вышли из неё (может быть, в другой вкладке) или "
               "не заходили в неё больше суток. Войдите снова.");
}

WebReply Removed() { return Error(401, "removed", "Вас удалили из комнаты."); }

// The error reply for a session the host has ended.
WebReply EndedBy(SessionAnswer answer) {
  if (answer == SessionAnswer::Removed) return Removed();
  if (answer == SessionAnswer::Taken) {
    return Error(409, "taken-meanwhile",
                 "Пока вас не было, под вашим именем вошёл другой пользователь. Войдите под "
                 "другим именем или попросите модератора освободить это.");
  }
  return SessionGone();
}

// The session reply a host's reply opens with, if it does.
std::optional<SessionReply> SessionReplyOf(std::string_view reply) {
  return ParseSessionReply(reply.substr(0, reply.find("\r\n")));
}

// The room's name from its list file's ("ROOM.nms").
std::string RoomNameOf(std::string_view membersFile) {
  constexpr std::string_view kList = ".nms";
  return std::string(membersFile.ends_with(kList)
                         ? membersFile.substr(0, membersFile.size() - kList.size())
                         : membersFile);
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

// The user name a join or a kick gives, in Windows-1251 with the blanks at its ends taken
// off, or why it cannot be one (the desktop's rules, UserNames.h).
struct CheckedName {
  std::string cp1251;
  std::optional<std::string> problem;
};
CheckedName CheckName(const std::optional<std::string>& utf8) {
  if (!utf8) return {{}, "Введите имя."};
  const std::optional<std::string> cp1251 = Utf8ToCp1251Exact(*utf8);
  if (!cp1251) return {{}, "В имени есть знаки, которых нет в кодировке Windows-1251."};
  std::string trimmed = TrimUserName(*cp1251);
  std::optional<std::string> problem = UserNameProblem(trimmed);
  return {std::move(trimmed), std::move(problem)};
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

// Posts as many as the page shows at once, when it enters and further back.
constexpr std::size_t kEarlierPosts = 50;

// A history reply (asked with the posts' times) as the page reads it, or nothing when it is
// none. A post kept without its time has "time": null.
std::optional<json> HistoryJson(std::string_view bytes) {
  const std::optional<HistoryReply> reply = ReadHistoryReply(bytes, true);
  if (!reply) return std::nullopt;
  json posts = json::array();
  for (const HistoryEntry& entry : reply->entries) {
    posts.push_back({{"seq", entry.seq},
                     {"text", Cp1251ToUtf8(entry.text)},
                     {"time", entry.time ? json(*entry.time) : json(nullptr)}});
  }
  return json{{"epoch", FormatEpoch(reply->header.epoch)},
              {"newest", reply->header.newest},
              {"posts", posts}};
}

}  // namespace

void WebApi::Handle(const WebRequest& request, Respond respond) {
  // Each request runs as a coroutine on the web thread; its reply is sent when it returns.
  asio::co_spawn(gate_.Executor(), Run(request),
                 [respond = std::move(respond)](std::exception_ptr failed, WebReply reply) {
                   respond(failed ? Unavailable() : std::move(reply));
                 });
}

void WebApi::Closed(const WebRequest& request) {
  if (request.path != "/api/poll") return;
  const auto body = ReadBody(request.body);
  const auto token = body ? StringField(*body, "token") : std::nullopt;
  if (!token || !IsToken(*token)) return;
  gate_.Ask(AsLine(*token, std::nullopt, kClosedLine), request.peer, nullptr);
}

asio::awaitable<WebReply> WebApi::Run(WebRequest request) {
  const std::string& path = request.path;
  if (path == "/api/rooms") {
    if (request.method != "GET") co_return Error(405, "method", "Этот запрос делается методом GET.");
    co_return Rooms();
  }
  if (request.method != "POST") co_return Error(405, "method", "Этот запрос делается методом POST.");
  // (GCC 12 mishandles a co_await inside a co_return's expression: each result is named
  // first, here and below.)
  WebReply reply = Error(404, "not-found", "Такого запроса нет.");
  if (path == "/api/join") reply = co_await Join(request);
  if (path == "/api/poll") reply = co_await Poll(request);
  if (path == "/api/post") reply = co_await Post(request);
  if (path == "/api/leave") reply = co_await Leave(request);
  if (path == "/api/kick") reply = co_await Kick(request);
  if (path == "/api/earlier") reply = co_await Earlier(request);
  co_return reply;
}

WebReply WebApi::Rooms() const {
  json rooms = json::array();
  for (const std::string& room : ListRooms(chatDir_)) rooms.push_back(Cp1251ToUtf8(room));
  return Ok({{"rooms", rooms}});
}

asio::awaitable<WebReply> WebApi::Join(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  if (!body) co_return BadRequest("его тело не объект JSON");
  const auto name = StringField(*body, "name");
  const auto password = StringField(*body, "password").value_or("");
  const auto roomUtf8 = StringField(*body, "room");
  const CheckedName checked = CheckName(name);
  if (checked.problem) co_return Error(400, "name", *checked.problem);
  const std::optional<std::string> room = roomUtf8 ? Utf8ToCp1251Exact(*roomUtf8) : std::nullopt;
  if (!room || !IsValidRoomName(*room)) {
    co_return Error(400, "room", "Выберите комнату из списка.");
  }
  if (!RoomExists(chatDir_, *room)) {
    co_return Error(
        404, "no-room",
        "Комнаты «" + *roomUtf8 + "» на этом сервере нет (список комнат покажет zorimadm rooms).");
  }
  const std::string& userName = checked.cp1251;
  const std::string nameUtf8 = Cp1251ToUtf8(userName);
  const Room files = RoomFiles(*room);
  const std::uint32_t peer = request.peer;
  // Where the room's history stands before the join: every post after it is shown. A room
  // nobody has entered yet has no dialog file, and no answer: it is asked again after the
  // join, which makes the file.
  const std::optional<std::string> before =
      co_await gate_.Ask(HistoryPollLine(files, std::nullopt), peer);
  std::optional<HistoryHeader> header = HeaderOf(before);
  // The join claims the name: its session's token comes as the reply's last line.
  const std::optional<std::string> asked =
      co_await gate_.Ask(ClaimLine(JoinLine(files, userName, Utf8ToCp1251(password))), peer);
  std::string reply = asked.value_or("");
  std::string token;
  if (const std::size_t at = reply.find("\x1Azs "); at != std::string::npos) {
    const std::optional<SessionReply> claimed = SessionReplyOf(std::string_view(reply).substr(at));
    if (claimed && claimed->answer == SessionAnswer::Token) token = claimed->token;
    reply.resize(at);
  }
  std::optional<JoinAnswer> joined = ReadJoinReply(reply, userName);
  if (joined && joined->status != JoinStatus::Taken && token.empty()) joined.reset();
  if (!joined) {
    // A join cut short is no join. Should the server have taken it all the same (its reply
    // broke off after the count), the name is freed again.
    if (JoinStatusOf(reply.substr(0, reply.find("\r\n"))) != JoinStatus::Taken) {
      gate_.Ask(LeaveLines(files, userName).front(), peer, nullptr);
    }
    co_return Unavailable();
  }
  if (joined->status == JoinStatus::Taken) {
    co_return Error(409, "taken",
                    "Имя «" + nameUtf8 + "» уже занято в комнате «" + *roomUtf8 +
                        "». Освободить его может модератор кнопкой «Выкинуть» или администратор "
                        "сервера командой zorimadm leave " + *roomUtf8 + " " + nameUtf8);
  }
  const bool moderator = joined->status == JoinStatus::JoinedAsModerator;
  WebSession session{*room, files, userName, moderator, 0, kUnknownGeneration};
  sessions_.Put(token, std::move(session));  // the first poll is told the list's GEN
  json answer{{"token", token},
              {"name", nameUtf8},
              {"room", *roomUtf8},
              {"moderator", moderator},
              {"members", MembersOf(joined->names)}};
  if (!header) {
    const std::optional<std::string> after =
        co_await gate_.Ask(HistoryPollLine(files, std::nullopt), peer);
    header = HeaderOf(after);
  }
  answer["after"] = header ? header->newest : 0;
  answer["epoch"] = header ? FormatEpoch(header->epoch) : "";
  co_return Ok(answer);
}

asio::awaitable<WebApi::AsReply> WebApi::AskAs(std::string token, std::string line,
                                               std::uint32_t peer,
                                               std::optional<std::uint64_t> id) {
  for (int turn = 0; turn < 2; ++turn) {
    std::optional<std::string> reply = co_await gate_.Ask(AsLine(token, id, line), peer);
    const std::optional<SessionReply> said = reply ? SessionReplyOf(*reply) : std::nullopt;
    if (!said) co_return AsReply{std::move(reply), std::nullopt};
    if (said->answer == SessionAnswer::Back) {
      // Joined again after its name was freed: the list it has shown is no longer the room's.
      if (WebSession* session = sessions_.Find(token)) session->members = kUnknownGeneration;
      continue;
    }
    sessions_.Forget(token);
    co_return AsReply{std::nullopt, EndedBy(said->answer)};
  }
  co_return AsReply{std::nullopt, Unavailable()};
}

asio::awaitable<WebApi::Known> WebApi::Know(std::string token, std::uint32_t peer) {
  if (!IsToken(token)) co_return Known{std::nullopt, SessionGone()};
  if (const WebSession* session = sessions_.Find(token)) co_return Known{*session, {}};
  // Not known here (the server started anew since, or it was forgotten): the host tells.
  const AsReply asked = co_await AskAs(token, std::string(kWhoLine), peer);
  if (asked.ended) co_return Known{std::nullopt, *asked.ended};
  const std::string reply = asked.reply.value_or("");
  const std::optional<WhoReply> who = ParseWhoReply(reply.substr(0, reply.find("\r\n")));
  if (!who) co_return Known{std::nullopt, Unavailable()};
  WebSession session{RoomNameOf(who->membersFile), Room{who->membersFile, who->dialogFile},
                     who->userName, who->moderator, 0, kUnknownGeneration};
  if (const WebSession* raced = sessions_.Find(token)) co_return Known{*raced, {}};
  co_return Known{sessions_.Put(token, std::move(session)), {}};
}

asio::awaitable<WebReply> WebApi::Poll(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  if (!body) co_return BadRequest("его тело не объект JSON");
  const auto token = StringField(*body, "token");
  const auto after = body->find("after");
  if (!token || after == body->end() || !after->is_number_unsigned()) {
    co_return BadRequest("нужны token и after");
  }
  const std::uint32_t peer = request.peer;
  const Known known = co_await Know(*token, peer);
  if (!known.session) co_return known.failure;
  WebSession* session = sessions_.Find(*token);
  if (!session) co_return Unavailable();
  if (session->pollsOpen >= kMaxPollsPerSession) {
    co_return Error(429, "too-many-polls",
                    "Слишком много запросов сразу из этого входа: закройте лишние вкладки.");
  }
  ++session->pollsOpen;
  const std::string epoch = StringField(*body, "epoch").value_or("");
  const Room room = session->room;
  // The EPOCH the page knows: a history begun anew since is told at once. The poll, asked
  // for the session, keeps its owner in the room while it is held.
  const AsReply asked = co_await AskAs(
      *token,
      HeldPollLine(room, after->get<std::uint64_t>(), session->members, ParseEpoch(epoch), true),
      peer);
  // The session may have ended while the poll was held: it is looked up again after every
  // wait.
  session = sessions_.Find(*token);
  if (session) --session->pollsOpen;
  if (asked.ended) co_return *asked.ended;
  const std::optional<std::string>& reply = asked.reply;
  std::optional<json> history = reply ? HistoryJson(*reply) : std::nullopt;
  if (!history) co_return session ? Unavailable() : SessionGone();
  const std::optional<std::uint64_t> members = HeaderOf(reply)->members;
  if (!epoch.empty() && (*history)["epoch"] != epoch) {
    // The room's history started anew: from its beginning, not after a number of the old one.
    const std::optional<std::string> fresh =
        co_await gate_.Ask(HistoryPollLine(room, 0, {true, kMaxHistoryEntries}), peer);
    history = fresh ? HistoryJson(*fresh) : std::nullopt;
    if (!history) history = json{{"epoch", ""}, {"newest", 0}, {"posts", json::array()}};
  }
  session = sessions_.Find(*token);
  if (!session || !members || session->members == members) co_return Ok(*history);
  // The room's list is in another state: the page gets it with the posts. The session takes
  // the new GEN now: should the list not come, the next poll waits for the next change
  // instead of coming back at once.
  session->members = members;
  WebReply withMembers = co_await WithMembers(*token, room, peer, std::move(*history));
  co_return withMembers;
}

// A list that no longer holds the session's own name: it was kicked, or freed by the
// operator; the page is told. One such list may be a hand edit caught half-way: it is asked
// for once more before it counts.
asio::awaitable<WebReply> WebApi::WithMembers(std::string token, Room room, std::uint32_t peer,
                                              json answer) {
  for (const bool again : {true, false}) {
    const std::optional<std::string> asked = co_await gate_.Ask(MembersLine(room), peer);
    const std::optional<MemberListReply> list =
        asked ? ReadMembersReply(*asked) : std::nullopt;
    WebSession* session = sessions_.Find(token);
    if (!session || !list) co_return Ok(answer);
    bool listed = false;
    json names = json::array();
    for (const std::string& name : list->names) {
      listed = listed || name == session->userName;
      if (!name.empty()) names.push_back(Cp1251ToUtf8(name));
    }
    if (!listed && again) continue;
    session->members = list->generation;
    if (!listed) {
      sessions_.Forget(token);
      co_return Removed();
    }
    answer["members"] = std::move(names);
    co_return Ok(answer);
  }
  co_return Ok(answer);  // not reached: the second turn always returns
}

asio::awaitable<WebReply> WebApi::Post(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  if (!body) co_return BadRequest("его тело не объект JSON");
  const auto token = StringField(*body, "token");
  const auto text = StringField(*body, "text");
  if (!token || !text) co_return BadRequest("нужны token и text");
  // The page numbers its messages, so that one sent again after a lost reply is stored once.
  std::optional<std::uint64_t> id;
  if (const auto found = body->find("id"); found != body->end()) {
    if (!found->is_number_unsigned()) co_return BadRequest("id не число");
    id = found->get<std::uint64_t>();
  }
  const Known known = co_await Know(*token, request.peer);
  if (!known.session) co_return known.failure;
  const WebSession& session = *known.session;
  // A message is one line, as the desktop's field makes it.
  std::string cp1251 = Utf8ToCp1251(*text);
  for (char& c : cp1251) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const std::string line = TrimTrailingBlanks(PostLine(session.room, session.userName, cp1251));
  if (line.size() + 2 > kMaxRequestLine) {
    // Counted in the characters the user typed (one byte each in Windows-1251).
    const std::size_t prefix = PostLine(session.room, session.userName, "").size();
    const std::size_t room = kMaxRequestLine - 2 - std::min(prefix, kMaxRequestLine - 2);
    co_return Error(413, "too-long",
                    "Сообщение слишком длинное: " + std::to_string(cp1251.size()) +
                        " знаков, а можно не больше " + std::to_string(room) +
                        ". Сократите его или разбейте на несколько.");
  }
  const AsReply sent = co_await AskAs(*token, line, request.peer, id);
  if (sent.ended) co_return *sent.ended;
  co_return sent.reply ? Ok() : Unavailable();
}

asio::awaitable<WebReply> WebApi::Leave(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  const auto token = body ? StringField(*body, "token") : std::nullopt;
  if (!token) co_return BadRequest("нужен token");
  const auto going = body->find("going");
  if (going != body->end() && going->is_boolean() && going->get<bool>()) {
    // The page is going away, closed or reloaded, which it cannot tell apart: its name is
    // freed in a few seconds unless the same session asks again.
    if (!IsToken(*token)) co_return SessionGone();
    const AsReply said = co_await AskAs(*token, std::string(kGoingLine), request.peer);
    if (said.ended) co_return *said.ended;
    co_return said.reply ? Ok() : Unavailable();
  }
  const Known known = co_await Know(*token, request.peer);
  if (!known.session) co_return known.failure;
  const std::string line = LeaveLines(known.session->room, known.session->userName).front();
  const AsReply sent = co_await AskAs(*token, line, request.peer);
  sessions_.Forget(*token);
  if (sent.ended) co_return *sent.ended;
  co_return sent.reply ? Ok() : Unavailable();
}

asio::awaitable<WebReply> WebApi::Kick(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  if (!body) co_return BadRequest("его тело не объект JSON");
  const auto token = StringField(*body, "token");
  const auto name = StringField(*body, "name");
  if (!token || !name) co_return BadRequest("нужны token и name");
  const std::uint32_t peer = request.peer;
  const Known known = co_await Know(*token, peer);
  if (!known.session) co_return known.failure;
  if (!known.session->moderator) {
    co_return Error(403, "not-moderator", "Выкинуть может только модератор.");
  }
  const CheckedName checked = CheckName(name);
  if (checked.problem) co_return Error(400, "name", *checked.problem);
  const std::string userName = checked.cp1251;
  const std::string nameUtf8 = Cp1251ToUtf8(userName);
  const Room room = known.session->room;
  // A name that is not in the room is said to be so; a list that cannot be read now is no
  // reason not to try the leave.
  const std::optional<std::string> asked = co_await gate_.Ask(MembersLine(room), peer);
  const std::optional<MemberListReply> list = asked ? ReadMembersReply(*asked) : std::nullopt;
  if (list && std::find(list->names.begin(), list->names.end(), userName) == list->names.end()) {
    co_return Error(404, "not-in-room", "«" + nameUtf8 + "» нет в этой комнате.");
  }
  // The moderator's session makes the leave a kick, which the host takes for a claimed name.
  const AsReply sent = co_await AskAs(*token, LeaveLines(room, userName).front(), peer);
  if (sent.ended) co_return *sent.ended;
  if (!sent.reply) co_return Unavailable();
  co_return Ok({{"message", "Пользователь «" + nameUtf8 + "» удалён из комнаты."}});
}

asio::awaitable<WebReply> WebApi::Earlier(const WebRequest& request) {
  const auto body = ReadBody(request.body);
  if (!body) co_return BadRequest("его тело не объект JSON");
  const auto token = StringField(*body, "token");
  const auto before = body->find("before");
  if (!token || before == body->end() || !before->is_number_unsigned()) {
    co_return BadRequest("нужны token и before");
  }
  const Known known = co_await Know(*token, request.peer);
  if (!known.session) co_return known.failure;
  // The posts numbered just before `before`: those after `from`, as many as are shown at once.
  const std::uint64_t until = before->get<std::uint64_t>();
  const std::uint64_t from = until > kEarlierPosts + 1 ? until - kEarlierPosts - 1 : 0;
  const std::optional<std::string> asked = co_await gate_.Ask(
      HistoryPollLine(known.session->room, from, {true, kEarlierPosts}), request.peer);
  std::optional<json> history = asked ? HistoryJson(*asked) : std::nullopt;
  if (!history) co_return Unavailable();
  json posts = json::array();
  for (json& post : (*history)["posts"]) {
    if (post["seq"].get<std::uint64_t>() < until) posts.push_back(std::move(post));
  }
  // Nothing before these: the room's history starts here (or anew, under another EPOCH).
  const std::string epoch = StringField(*body, "epoch").value_or("");
  const bool otherHistory = !epoch.empty() && (*history)["epoch"] != epoch;
  const bool start = from == 0 || posts.empty() || posts.front()["seq"] != from + 1;
  if (otherHistory) posts = json::array();
  co_return Ok({{"posts", posts}, {"start", start || otherHistory}});
}

}  // namespace zorim
