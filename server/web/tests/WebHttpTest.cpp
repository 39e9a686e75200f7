// WebHttpTest.cpp: the web port over loopback, as raw HTTP: what each request does to the
// room, and that a bad one gets its 4xx and changes nothing.
#include <string>

#include "OperatorKey.h"
#include "SessionLines.h"
#include "WebHttpFixture.h"

namespace zorim {
namespace {

TEST_F(WebHttpTest, BadRequestsGetTheir4xxAndChangeNothing) {
  const std::string token = Join("Eve");
  const std::string before = Files();
  struct Case {
    std::string what;
    std::string bytes;
    int status;
  };
  auto post = [](const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string name = json{{"name", "Bob"}, {"password", ""}, {"room", "Office"}}.dump();
  const Case cases[] = {
      {"a method the port does not take",
       "DELETE /api/join HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 405},
      {"GET of a POST request",
       "GET /api/join HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 405},
      {"POST of a page file", post("/index.html", ""), 405},
      {"an unknown request", post("/api/nothing", "{}"), 404},
      {"an unknown file",
       "GET /../dialogi/Office.nms HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"a body that is no JSON", post("/api/join", "name=Bob"), 400},
      {"a JSON array", post("/api/join", "[1,2]"), 400},
      {"no name", post("/api/join", R"({"room":"Office"})"), 400},
      {"an empty name", post("/api/join", R"({"name":"","room":"Office"})"), 400},
      {"a name with +", post("/api/join", R"({"name":"Eve+Bob","room":"Office"})"), 400},
      {"a name with a line end", post("/api/join", R"({"name":"Eve\r\nBob","room":"Office"})"),
       400},
      {"a name outside Windows-1251", post("/api/join", R"({"name":"日本","room":"Office"})"), 400},
      {"a name with a no-break space",
       post("/api/join", "{\"name\":\"Eve\xC2\xA0\",\"room\":\"Office\"}"), 400},
      {"a name of 65 letters",
       post("/api/join", json{{"name", std::string(65, 'e')}, {"room", "Office"}}.dump()), 400},
      {"a name of 20,000 letters",
       post("/api/join", json{{"name", std::string(20000, 'e')}, {"room", "Office"}}.dump()), 400},
      {"a room that is a path", post("/api/join", R"({"name":"Bob","room":"../Office"})"), 400},
      {"a room the server lacks", post("/api/join", R"({"name":"Bob","room":"Nope"})"), 404},
      {"invalid UTF-8", post("/api/join", "{\"name\":\"\xC3\x28\",\"room\":\"Office\"}"), 400},
      {"a post with a wrong token", post("/api/post", R"({"token":"00","text":"hi"})"), 401},
      {"a post without a token", post("/api/post", R"({"text":"hi"})"), 400},
      {"a leave with a wrong token", post("/api/leave", R"({"token":"x"})"), 401},
      {"a kick by a user", post("/api/kick", json{{"token", token}, {"name", "Eve"}}.dump()), 403},
      {"a poll with a wrong token", post("/api/poll", R"({"token":"x","after":0})"), 401},
      {"a poll with a negative after",
       post("/api/poll", json{{"token", token}, {"after", -1}}.dump()), 400},
      {"a join from another site's page",
       post("/api/join", name, "Origin: http://evil.example\r\n"), 403},
      {"a header too large", post("/api/join", name, "X-Pad: " + std::string(9000, 'a') + "\r\n"),
       431},
      {"a body too large",
       "POST /api/post HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200000\r\n\r\n", 413},
      {"a message too long",
       post("/api/post", json{{"token", token}, {"text", std::string(17000, 'x')}}.dump()), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = Raw(c.bytes);
    EXPECT_EQ(reply.status, c.status) << reply.head << "\n" << reply.body;
    std::string message = reply.body;
    if (reply.head.find("application/json") != std::string::npos) {
      const json body = json::parse(reply.body, nullptr, false);
      EXPECT_TRUE(body.contains("error") && body.contains("message")) << reply.body;
      message = body.value("message", "");
    }
    // Said in Russian, ready for the page's status line: a Cyrillic letter in UTF-8.
    EXPECT_TRUE(message.find("\xD0") != std::string::npos ||
                message.find("\xD1") != std::string::npos)
        << c.what << ": " << message;
  }
  EXPECT_EQ(Files(), before);
  // The port serves on after all of them.
  EXPECT_EQ(Request("GET", "/api/rooms", "").status, 200);
}

// The port serves only under this server's names; a page under any other may be another
// site's that pointed its name here. A page acts only from this Host, over any scheme.
TEST_F(WebHttpTest, OnlyItsOwnNamesAndItsOwnPages) {
  web->Stop();
  web = std::make_unique<WebServer>("127.0.0.1", 0, dir.Path(), HostCall());
  web->SetHostNames(HostNames::OfThisMachine({"chat.office"}));
  web->Start();
  char machine[256] = {};
  ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
  const std::string port = std::to_string(web->Port());
  const struct {
    std::string host;  // "-": no Host header
    int status;
  } hosts[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST", 200},
      {"[::1]:" + port, 200},
      {"10.1.2.3", 200},
      {machine, 200},
      {"chat.office:6992", 200},
      {"Chat.Office.", 200},
      {"-", 200},
      {"evil.example:" + port, 421},
      {"127.0.0.1.evil.example", 421},
      {"chat.office.evil.example", 421},
      {"", 421},
      {"chat.office:x", 421},
      {"a b", 421},
  };
  for (const auto& c : hosts) {
    const std::string header = c.host == "-" ? "" : "Host: " + c.host + "\r\n";
    for (const std::string path : {"/", "/api/rooms"}) {
      const HttpReply reply =
          Raw("GET " + path + " HTTP/1.1\r\n" + header + "Connection: close\r\n\r\n");
      EXPECT_EQ(reply.status, c.status) << c.host << " " << path;
      if (c.status == 421) {
        EXPECT_EQ(reply.body.find("BtnEnter"), std::string::npos) << c.host;
        EXPECT_EQ(reply.body.find("Office"), std::string::npos) << c.host;
      }
    }
  }
  const struct {
    const char* origin;
    int status;
  } origins[] = {
      {"http://127.0.0.1", 200},       {"https://127.0.0.1", 200},   {"HTTPS://127.0.0.1", 200},
      {"https://127.0.0.1:8443", 403}, {"http://evil.example", 403}, {"null", 403},
  };
  for (const auto& c : origins) {
    EXPECT_EQ(Request("GET", "/api/rooms", "", std::string("Origin: ") + c.origin + "\r\n").status,
              c.status)
        << c.origin;
  }
}

TEST_F(WebHttpTest, ThePageIsServedWithItsPolicy) {
  const HttpReply page = Request("GET", "/", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("BtnEnter"), std::string::npos);
  for (const char* file : {"/zorim.js", "/zorim.css", "/icon.svg"}) {
    EXPECT_EQ(Request("GET", file, "").status, 200) << file;
  }
  const json rooms = json::parse(Request("GET", "/api/rooms", "").body);
  EXPECT_EQ(rooms["rooms"], json::array({"Office"}));
}

TEST_F(WebHttpTest, ABrowserAndADesktopShareTheRoom) {
  const std::string token = Join("Ева");
  // The desktop sees the browser's name on the list, in Windows-1251.
  const std::string joined = Desktop("+Office.nms+Office.dlg+Bob++");
  EXPECT_NE(joined.find("\xC5\xE2\xE0\r\n"), std::string::npos) << joined;
  // The page's post, as the room keeps it: "?" for what Windows-1251 cannot hold.
  ASSERT_EQ(Api("/api/post", {{"token", token}, {"text", "привет 日本"}}).status, 200);
  EXPECT_EQ(Desktop("?Office.nms+Office.dlg+"), "\xC5\xE2\xE0:>> \xEF\xF0\xE8\xE2\xE5\xF2 ??\r\n");
  // A held poll of the page is answered by the desktop's post.
  std::thread poster([this] {
    std::this_thread::sleep_for(200ms);
    Desktop("Office.nms+Office.dlg+Bob:>> <b>hi</b>");
  });
  // (The first reply may bring only the list, which the desktop's join changed.)
  HttpReply polled;
  json history = json::object();
  for (int i = 0; i < 3 && history.value("posts", json::array()).empty(); ++i) {
    polled = Api("/api/poll", {{"token", token}, {"after", 1}});
    history = json::parse(polled.body, nullptr, false);
  }
  poster.join();
  ASSERT_EQ(polled.status, 200) << polled.body;
  ASSERT_EQ(history["posts"].size(), 1u) << polled.body;
  EXPECT_EQ(history["posts"][0]["seq"], 2);
  EXPECT_EQ(history["posts"][0]["text"], "Bob:>> <b>hi</b>");
  // The same name from a desktop is refused while the browser has it, free once it left.
  EXPECT_EQ(Desktop("+Office.nms+Office.dlg+\xC5\xE2\xE0++").substr(0, 1), "N");
  EXPECT_EQ(Api("/api/leave", {{"token", token}}).status, 200);
  EXPECT_EQ(Desktop("+Office.nms+Office.dlg+\xC5\xE2\xE0++").substr(0, 1), "Y");
  // The token is spent: it can no longer post under the name.
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "again"}}).status, 401);
}

// Blanks at a name's ends are no part of it: «Bob » is Bob, and a second «Bob» is refused.
TEST_F(WebHttpTest, ANameIsJoinedWithoutTheBlanksAtItsEnds) {
  const HttpReply joined =
      Api("/api/join", {{"name", " Bob\t"}, {"password", ""}, {"room", "Office"}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(json::parse(joined.body).value("name", ""), "Bob");
  EXPECT_EQ(dir.Read("Office.nmss"), "Bob\r\n");
  EXPECT_EQ(Api("/api/join", {{"name", "Bob"}, {"password", ""}, {"room", "Office"}}).status, 409);
}

// A moderator's kick says what came of it: the name taken off, or that it is not there.
TEST_F(WebHttpTest, AKickSaysWhatCameOfIt) {
  web->Stop();
  host->Stop();
  web.reset();
  host.reset();
  server = std::make_unique<Server>(dir.Path(), ModeratorPassword(ModeratorPassword::Hash("s3")));
  host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
  host->Start();
  web = std::make_unique<WebServer>("127.0.0.1", 0, dir.Path(), HostCall());
  web->Start();
  const HttpReply joined =
      Api("/api/join", {{"name", "Boss"}, {"password", "s3"}, {"room", "Office"}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  const std::string token = json::parse(joined.body).value("token", "");
  ASSERT_EQ(Desktop("+Office.nms+Office.dlg+Bob++").substr(0, 3), "Y\r\n");
  const HttpReply kicked = Api("/api/kick", {{"token", token}, {"name", "Bob"}});
  EXPECT_EQ(kicked.status, 200);
  EXPECT_NE(json::parse(kicked.body).value("message", "").find("«Bob» удалён"), std::string::npos)
      << kicked.body;
  EXPECT_EQ(dir.Read("Office.nmss"), "Boss\r\n");
  const HttpReply again = Api("/api/kick", {{"token", token}, {"name", "Bob"}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(json::parse(again.body).value("error", ""), "not-in-room") << again.body;
  EXPECT_EQ(dir.Read("Office.nmss"), "Boss\r\n");
}

// A message longer than a post can be is refused with its length and the limit, never cut.
TEST_F(WebHttpTest, AMessageTooLongIsRefusedWithItsLength) {
  const std::string token = Join("Eve");
  const std::string before = Files();
  const HttpReply reply = Api("/api/post", {{"token", token}, {"text", std::string(17000, 'x')}});
  EXPECT_EQ(reply.status, 413);
  const std::string message = json::parse(reply.body).value("message", "");
  EXPECT_NE(message.find("17000"), std::string::npos) << message;
  // The line is the room's files, the name, ":>> " and the text, within 16,384 bytes.
  EXPECT_NE(
      message.find(std::to_string(16384 - 2 - std::string("Office.nms+Office.dlg+Eve:>> ").size())),
      std::string::npos)
      << message;
  EXPECT_EQ(Files(), before);
}

TEST_F(WebHttpTest, ANameTakenByADesktopIsRefused) {
  ASSERT_EQ(Desktop("+Office.nms+Office.dlg+Bob++").substr(0, 1), "Y");
  const HttpReply reply = Api("/api/join", {{"name", "Bob"}, {"password", ""}, {"room", "Office"}});
  EXPECT_EQ(reply.status, 409);
  EXPECT_NE(json::parse(reply.body)["message"].get<std::string>().find("zorimadm leave Office Bob"),
            std::string::npos);
}

TEST_F(WebHttpTest, ThePageFollowsTheMemberListAndIsToldOfAKick) {
  const HttpReply joined =
      Api("/api/join", {{"name", "Eve"}, {"password", ""}, {"room", "Office"}});
  const json session = json::parse(joined.body);
  EXPECT_EQ(session["members"], json::array({"Eve"}));
  const std::string token = session["token"];
  const json poll = {{"token", token}, {"after", session["after"]}, {"epoch", session["epoch"]}};
  // Polls until a reply carries a list of more than the page's own name (a join also
  // empties the dialog file, which may answer a poll first, and the first poll after the
  // page's join is told the list's GEN, which the join reply does not carry).
  auto listed = [&] {
    for (int i = 0; i < 5; ++i) {
      const HttpReply reply = Api("/api/poll", poll);
      const json body = json::parse(reply.body, nullptr, false);
      if (reply.status != 200 ||
          (body.contains("members") && body["members"] != json::array({"Eve"}))) {
        return std::pair(reply.status, body);
      }
    }
    return std::pair(0, json());
  };
  std::thread joiner([this] {
    std::this_thread::sleep_for(200ms);
    Desktop("+Office.nms+Office.dlg+Bob++");
  });
  auto [status, body] = listed();
  joiner.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["members"], json::array({"Eve", "Bob"})) << body.dump();
  // Taken off the list by the operator (zorimadm leave; a desktop's plain leave cannot free
  // a claimed name): the page is told, and its token is spent.
  std::thread kicker([this] {
    std::this_thread::sleep_for(200ms);
    Desktop(
        OperatorLine(*ReadOperatorKey(dir.Path() + ".sessions"), "-Office.nms+Office.dlg+Eve+"));
  });
  std::tie(status, body) = listed();
  kicker.join();
  EXPECT_EQ(status, 401);
  EXPECT_EQ(body["error"], "removed");
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "still here?"}}).status, 401);
}

// The port keeps at most so many connections in all and from one address; one more is
// refused at once, and a place that frees up is taken again.
TEST_F(WebHttpTest, ConnectionsBeyondTheLimitsAreRefusedAtOnce) {
  web->Stop();
  web = std::make_unique<WebServer>("127.0.0.1", 0, dir.Path(), HostCall());
  web->SetConnectionLimits({3, 2});
  web->Start();
  struct Step {
    const char* from;
    bool refused;
  } steps[] = {
      {"127.0.0.2", false}, {"127.0.0.2", false}, {"127.0.0.2", true},  // a third from one address
      {"127.0.0.3", false}, {"127.0.0.4", true},                        // a fourth in all
  };
  std::vector<std::unique_ptr<IdlePeer>> peers;
  for (const Step& step : steps) {
    peers.push_back(std::make_unique<IdlePeer>(step.from, web->Port()));
    const std::string told = peers.back()->Told();
    EXPECT_EQ(told.rfind("HTTP/1.1 503 ", 0) == 0, step.refused)
        << step.from << " " << peers.size() << ": " << told;
  }
  peers.erase(peers.begin());  // one of 127.0.0.2's goes
  std::this_thread::sleep_for(100ms);
  IdlePeer again("127.0.0.4", web->Port());
  EXPECT_EQ(again.Told(), "");
}

TEST_F(WebIdleTest, ABrowserThatStopsAskingLeavesTheRoomAndComesBackUnlessTheNameIsTaken) {
  const std::string token = Join("Eve");
  // A held poll keeps it in the room past the limit.
  const HttpReply polled = Api("/api/poll", {{"token", token}, {"after", 0}});
  EXPECT_EQ(polled.status, 200);
  EXPECT_EQ(Desktop("+Office.nms+Office.dlg+Eve++").substr(0, 1), "N");
  // Then nothing more: the name is freed. Back, the page goes on under it.
  ASSERT_TRUE(FreeSoon("Eve"));
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "back"}}).status, 200);
  EXPECT_NE(dir.Read("Office.nmss").find("Eve"), std::string::npos);
  // Away again, and a desktop joins under the name meanwhile: the page is told so.
  std::string status = "N";
  for (int i = 0; i < 100 && status == "N"; ++i) {
    std::this_thread::sleep_for(20ms);
    status = Desktop("+Office.nms+Office.dlg+Eve++").substr(0, 1);
  }
  ASSERT_EQ(status, "Y");
  const HttpReply late = Api("/api/post", {{"token", token}, {"text", "late"}});
  EXPECT_EQ(late.status, 409) << late.body;
  EXPECT_EQ(json::parse(late.body).value("error", ""), "taken-meanwhile");
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "late"}}).status, 401);
}

// A browser killed while its poll is held: its name is freed the idle limit after the
// connection closed, not after the host's hold would have run out.
TEST_F(WebIdleTest, ABrowserGoneWithAPollHeldIsFreedFromItsClose) {
  const std::string token = Join("Eve");
  const std::string body = json{{"token", token}, {"after", 0}}.dump();
  // Told the list's GEN first, so that the next poll is held.
  ASSERT_EQ(Api("/api/poll", json::parse(body)).status, 200);
  {
    LoopbackPeer browser(web->Port());
    browser.Send("POST /api/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_FALSE(browser.Readable(100));  // held
  }
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(FreeSoon("Eve"));
  // The hold would have lasted 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1500ms);
}

// The server restarts (the same chat directory, a new process's tables): the page goes on
// under its token, no login; a message sent again after a lost reply is stored once.
TEST_F(WebHttpTest, ASessionOutlivesTheServer) {
  const std::string token = Join("Eve");
  ASSERT_EQ(Api("/api/post", {{"token", token}, {"text", "one"}, {"id", 1}}).status, 200);
  StopServers();
  StartServers();
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "one"}, {"id", 1}}).status, 200);
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "two"}, {"id", 2}}).status, 200);
  const HttpReply polled = Api("/api/poll", {{"token", token}, {"after", 0}});
  ASSERT_EQ(polled.status, 200) << polled.body;
  const json posts = json::parse(polled.body)["posts"];
  ASSERT_EQ(posts.size(), 2u) << polled.body;
  EXPECT_EQ(posts[1]["text"], "Eve:>> two");
  // Nobody speaks under it from port 6991, and a plain leave cannot free it.
  Desktop("Office.nms+Office.dlg+Eve:>> not Eve");
  Desktop("-Office.nms+Office.dlg+Eve+");
  EXPECT_EQ(Desktop("?Office.nms+Office.dlg+"), "Eve:>> two\r\n");
  EXPECT_NE(dir.Read("Office.nmss").find("Eve"), std::string::npos);
}

// Entering a room with 0, 3 and 120 posts: the page is given the last 50 at most, with their
// times, and the next post once; further back 50 at a time, to the start and no further.
TEST_F(WebHttpTest, TheRoomsEarlierPostsThenFurtherBackToTheStart) {
  struct Case {
    int posts;
    std::vector<std::size_t> pages;  // posts in each «Показать раньше», the first on entering
  } cases[] = {{0, {0}}, {3, {3}}, {120, {50, 50, 20}}};
  int room = 0;
  for (const Case& c : cases) {
    const std::string name = "Room" + std::to_string(room++);
    dir.MakeRoom(name);
    const std::string files = name + ".nms+" + name + ".dlg+";
    Desktop("+" + files + "bob++");
    for (int i = 1; i <= c.posts; ++i) Desktop(files + "bob:>> " + std::to_string(i));
    const HttpReply joined = Api("/api/join", {{"name", "Eve"}, {"password", ""}, {"room", name}});
    ASSERT_EQ(joined.status, 200) << joined.body;
    const json session = json::parse(joined.body);
    const std::string token = session["token"];
    std::uint64_t before = session["after"].get<std::uint64_t>() + 1;
    for (std::size_t page = 0; page < c.pages.size(); ++page) {
      const HttpReply earlier =
          Api("/api/earlier", {{"token", token}, {"before", before}, {"epoch", session["epoch"]}});
      ASSERT_EQ(earlier.status, 200) << earlier.body;
      const json body = json::parse(earlier.body);
      const json& posts = body["posts"];
      ASSERT_EQ(posts.size(), c.pages[page]) << name << " page " << page;
      EXPECT_EQ(body["start"], page + 1 == c.pages.size()) << name << " page " << page;
      if (posts.empty()) continue;
      EXPECT_EQ(posts.back()["seq"].get<std::uint64_t>() + 1, before) << "no gap, no repeat";
      EXPECT_TRUE(posts.front()["time"].is_number());
      before = posts.front()["seq"].get<std::uint64_t>();
    }
    // The posts from the join on come through the poll, each once.
    Desktop(files + "bob:>> after the join");
    const HttpReply polled = Api(
        "/api/poll", {{"token", token}, {"after", session["after"]}, {"epoch", session["epoch"]}});
    ASSERT_EQ(polled.status, 200);
    const json posts = json::parse(polled.body)["posts"];
    ASSERT_FALSE(posts.empty()) << polled.body;
    EXPECT_EQ(posts.back()["text"], "bob:>> after the join");
    EXPECT_EQ(posts.front()["seq"].get<std::uint64_t>(), session["after"].get<std::uint64_t>() + 1);
    EXPECT_TRUE(posts.back()["time"].is_number());
  }
}

// A page going away (closed, or reloaded) frees its name in a moment unless it asks again.
TEST_F(WebHttpTest, APageGoingIsFreedSoonUnlessItComesBack) {
  const std::string reloaded = Join("Ann");
  const std::string closed = Join("Eve");
  EXPECT_EQ(Api("/api/leave", {{"token", reloaded}, {"going", true}}).status, 200);
  EXPECT_EQ(Api("/api/leave", {{"token", closed}, {"going", true}}).status, 200);
  EXPECT_EQ(Api("/api/post", {{"token", reloaded}, {"text", "still here"}}).status, 200);
  EXPECT_TRUE(FreeSoon("Eve"));
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(dir.Read("Office.nmss").find("Ann"), std::string::npos);
}

}  // namespace
}  // namespace zorim
