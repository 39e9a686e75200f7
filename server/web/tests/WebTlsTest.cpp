// WebTlsTest.cpp: the web port over HTTPS: the certificate and key it takes or refuses at
// start, the page and the room over TLS, held polls, a browser gone in each way it may go,
// and the connection limits.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TlsPeer.h"
#include "WebHttpFixture.h"
#include "WebTls.h"

namespace zorim {
namespace {

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

class LoadWebTlsTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  TestCertificate pair = MakeTestCertificate(dir.Root(), "web");
  TestCertificate other = MakeTestCertificate(dir.Root(), "other");
  TestCertificate locked = MakeTestCertificate(dir.Root(), "locked", "-passout pass:secret");
};

TEST_F(LoadWebTlsTest, TakesAPairThatBelongsTogether) {
  EXPECT_NE(LoadWebTls(pair.cert, pair.key), nullptr);
}

// Each refusal names the file and why, and never shows any of the key.
TEST_F(LoadWebTlsTest, RefusesWhatItCannotUseAndSaysWhich) {
  const std::string garbage = dir.Root() + "/garbage.pem";
  WriteFile(garbage, "not a certificate\n");
  const std::string missing = dir.Root() + "/missing.pem";
  struct Case {
    std::string cert, key, says;
  } cases[] = {
      {missing, pair.key, "cannot read the web client's certificate " + missing},
      {pair.cert, missing, "cannot read the web client's private key " + missing},
      {garbage, pair.key, "certificate " + garbage + " holds no PEM certificate"},
      {pair.key, pair.key, "certificate " + pair.key + " holds no PEM certificate"},
      {pair.cert, garbage, "private key " + garbage + " holds no PEM private key"},
      {pair.cert, pair.cert, "private key " + pair.cert + " holds no PEM private key"},
      {pair.cert, other.key, "private key " + other.key + " does not belong to the certificate"},
      {locked.cert, locked.key, "private key " + locked.key + " is protected by a passphrase"},
  };
  const std::string key = ReadFile(pair.key);
  const std::string keyLine = key.substr(key.find('\n') + 1, 40);
  for (const Case& c : cases) {
    try {
      LoadWebTls(c.cert, c.key);
      ADD_FAILURE() << "taken: " << c.says;
    } catch (const WebTlsError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      EXPECT_EQ(said.find(keyLine), std::string::npos) << said;
      EXPECT_EQ(said.find("PRIVATE KEY"), std::string::npos) << said;
    }
  }
}

class WebTlsTest : public WebHttpTest {
 protected:
  void SetUpWeb() override { web->SetTls(LoadWebTls(pair.cert, pair.key)); }
  std::string WebExchange(const std::string& bytes) override {
    return TlsExchange(web->Port(), pair.cert, bytes);
  }
  std::string PollRequest(const std::string& token, int after) {
    const std::string body = json{{"token", token}, {"after", after}}.dump();
    return "POST /api/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  TestCertificate pair = MakeTestCertificate(dir.Root(), "web");
};

TEST_F(WebTlsTest, ThePageAndTheRoomOverHttps) {
  const HttpReply page = Request("GET", "/", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"MemChat\""), std::string::npos);
  // The page's own requests come with its https origin.
  const HttpReply joined =
      Request("POST", "/api/join", R"({"name":"Eve","password":"","room":"Office"})",
              "Origin: https://127.0.0.1\r\n");
  ASSERT_EQ(joined.status, 200) << joined.body;
  const std::string token = json::parse(joined.body).value("token", "");
  EXPECT_EQ(Api("/api/post", {{"token", token}, {"text", "over tls"}}).status, 200);
  EXPECT_EQ(Desktop("?Office.nms+Office.dlg+"), "Eve:>> over tls\r\n");
  EXPECT_EQ(Request("POST", "/api/post", json{{"token", token}, {"text", "x"}}.dump(),
                    "Origin: https://elsewhere.example\r\n")
                .status,
            403);
}

// Requests one after another on one connection, the second a poll held until a desktop
// posts.
TEST_F(WebTlsTest, AHeldPollOnAKeptConnectionIsAnsweredByAPost) {
  const std::string token = Join("Eve");
  TlsPeer browser(web->Port(), pair.cert);
  browser.Send(PollRequest(token, 0));  // told where the room and its list stand
  ASSERT_TRUE(browser.Readable(2000));
  const std::string first = browser.ReadReply();
  ASSERT_EQ(first.rfind("HTTP/1.1 200 ", 0), 0u) << first;
  const json told = json::parse(first.substr(first.find("\r\n\r\n") + 4));
  browser.Send(PollRequest(token, told.value("newest", 0)));
  ASSERT_FALSE(browser.Readable(200));  // held
  Desktop("Office.nms+Office.dlg+Bob:>> hello");
  ASSERT_TRUE(browser.Readable(2000));
  const std::string second = browser.ReadReply();
  EXPECT_EQ(second.rfind("HTTP/1.1 200 ", 0), 0u) << second;
  EXPECT_NE(second.find("Bob:>> hello"), std::string::npos) << second;
}

// A browser sent to the HTTPS port by an http:// address is sent on to the same address
// over HTTPS, and gets nothing of the chat over plain HTTP.
TEST_F(WebTlsTest, PlainHttpIsSentToTheSameAddressOverHttps) {
  const std::string port = std::to_string(web->Port());
  struct Case {
    std::string request;
    int status;
    std::string location;
  } cases[] = {
      {"GET /?room=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 301,
       "https://127.0.0.1:" + port + "/?room=1"},
      {"POST /api/rooms HTTP/1.1\r\nHost: localhost:" + port + "\r\nContent-Length: 0\r\n\r\n", 301,
       "https://localhost:" + port + "/api/rooms"},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421, ""},
      {"GET / HTTP/1.0\r\n\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(web->Port(), c.request);
    EXPECT_EQ(reply.substr(8, 5), " " + std::to_string(c.status) + " ") << reply;
    if (!c.location.empty()) {
      EXPECT_NE(reply.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << reply;
    }
    EXPECT_EQ(reply.find("MemChat"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("rooms\":"), std::string::npos) << reply;
  }
  // The same port still speaks TLS.
  EXPECT_EQ(Request("GET", "/api/rooms", "").status, 200);
}

class WebTlsIdleTest : public WebTlsTest {
 protected:
  WebTlsIdleTest() { idleLimit = 300ms; }
};

// However the browser leaves while its poll is held (TLS's closing message with the
// socket still open, the message and the close, the close alone), its name is freed the
// idle limit after that, not after the host's 2 s hold.
TEST_F(WebTlsIdleTest, ABrowserGoneWithAPollHeldIsFreedFromItsClose) {
  struct Case {
    const char* how;
    bool goodbye, close;
  } cases[] = {{"closing message only", true, false},
               {"closing message and close", true, true},
               {"close only", false, true}};
  for (const Case& c : cases) {
    const std::string token = Join("Eve");
    ASSERT_EQ(Api("/api/poll", {{"token", token}, {"after", 0}}).status, 200) << c.how;
    TlsPeer browser(web->Port(), pair.cert);
    browser.Send(PollRequest(token, 0));
    ASSERT_FALSE(browser.Readable(100)) << c.how;  // held
    if (c.goodbye) browser.SayGoodbye();
    if (c.close) browser.Drop();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(FreeSoon("Eve")) << c.how;
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 1500ms) << c.how;
  }
}

// A peer that starts a TLS record while its poll is held, and never ends it, still has its
// connection closed once the poll is answered: at the end of the linger after a last reply,
// as after any other.
TEST_F(WebTlsTest, ARecordLeftUnfinishedDuringAHeldPollDoesNotKeepTheConnection) {
  const std::string token = Join("Eve");
  ASSERT_EQ(Api("/api/poll", {{"token", token}, {"after", 0}}).status, 200);
  TlsPeer browser(web->Port(), pair.cert);
  std::string poll = PollRequest(token, 0);
  poll.insert(poll.find("\r\n") + 2, "Connection: close\r\n");
  browser.Send(poll);
  ASSERT_FALSE(browser.Readable(100));  // held
  browser.SendBeside("\x17\x03");       // an application data record's first bytes
  ASSERT_TRUE(browser.Readable(5000));  // the host's 2 s hold ends
  const std::string reply = browser.ReadReply();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_TRUE(browser.Readable(5000)) << "the connection is still open";
}

// Over the limits a connection is closed at once, before any handshake; a place that frees
// up is taken again.
TEST_F(WebTlsTest, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
  web->Stop();
  web = std::make_unique<WebServer>("127.0.0.1", 0, dir.Path(), HostCall());
  web->SetTls(LoadWebTls(pair.cert, pair.key));
  web->SetConnectionLimits({2, 2});
  web->Start();
  auto first = std::make_unique<IdlePeer>("127.0.0.2", web->Port());
  IdlePeer second("127.0.0.3", web->Port());
  EXPECT_EQ(first->Told(), "");
  EXPECT_EQ(second.Told(), "");
  IdlePeer third("127.0.0.4", web->Port());
  EXPECT_EQ(third.Told(), "(closed)");
  first.reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Request("GET", "/api/rooms", "").status, 200);
}

}  // namespace
}  // namespace zorim
