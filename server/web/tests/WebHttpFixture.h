// WebHttpFixture.h: the host and the web port over loopback for the web tests, spoken to
// as raw HTTP, and an idle connection from an address of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "LoopbackClient.h"
#include "ServerHost.h"
#include "TempChatDir.h"
#include "WebServer.h"

namespace zorim {

using nlohmann::json;
using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

class WebHttpTest : public ::testing::Test {
 protected:
  StoreGate::Host HostCall() {
    return [this](std::string line, std::uint32_t peer, StoreGate::Reply reply) {
      host->Ask(std::move(line), peer, std::move(reply));
    };
  }
  void SetUp() override {
    dir.MakeRoom("Office");
    StartServers();
  }
  // Before StartServers: what the web port is, say HTTPS.
  virtual void SetUpWeb() {}
  void StartServers() {
    server = std::make_unique<Server>(dir.Path());
    SessionLimits limits;
    limits.presence = idleLimit;
    limits.going = 100ms;
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2, nullptr, limits);
    host->SetHeldPollLimit(2s);
    host->SetSweepInterval(20ms);
    web = std::make_unique<WebServer>("127.0.0.1", 0, dir.Path(), HostCall());
    SetUpWeb();
    host->Start();
    web->Start();
  }
  void TearDown() override { StopServers(); }
  void StopServers() {
    if (web) web->Stop();
    if (host) host->Stop();
    web.reset();
    host.reset();
    server.reset();
  }
  // Whether a desktop can join under `name` now (and then leaves again), within 2 s.
  bool FreeSoon(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      if (Desktop("+Office.nms+Office.dlg+" + name + "++").starts_with("Y")) {
        Desktop("-Office.nms+Office.dlg+" + name + "+");
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The bytes sent on a connection of their own, and all the server sent back before it
  // closed; over TLS in WebTlsTest.
  virtual std::string WebExchange(const std::string& bytes) { return Exchange(web->Port(), bytes); }
  HttpReply Raw(const std::string& bytes) {
    const std::string reply = WebExchange(bytes);
    HttpReply parsed;
    if (reply.rfind("HTTP/1.1 ", 0) == 0) parsed.status = std::stoi(reply.substr(9, 3));
    const std::size_t split = reply.find("\r\n\r\n");
    parsed.head = reply.substr(0, split);
    if (split != std::string::npos) parsed.body = reply.substr(split + 4);
    return parsed;
  }
  HttpReply Request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& headers = "") {
    return Raw(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
               headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  HttpReply Api(const std::string& path, const json& body) {
    return Request("POST", path, body.dump());
  }
  std::string Join(const std::string& name) {
    const HttpReply reply =
        Api("/api/join", {{"name", name}, {"password", ""}, {"room", "Office"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false).value("token", "");
  }
  // A desktop's request line on the host's port.
  std::string Desktop(const std::string& line) { return Exchange(host->Port(), line + "\r\n"); }
  std::string Files() {
    return dir.Read("Office.nms") + "|" + dir.Read("Office.nmss") + "|" + dir.Read("Office.dlg");
  }

  std::chrono::milliseconds idleLimit = 60s;
  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
  std::unique_ptr<WebServer> web;
};

class WebIdleTest : public WebHttpTest {
 protected:
  WebIdleTest() { idleLimit = 300ms; }
};

// An idle connection to the web port from a loopback address of its own choosing.
class IdlePeer {
 public:
  IdlePeer(const char* from, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      ADD_FAILURE() << "cannot connect from " << from;
    }
  }
  ~IdlePeer() { ::close(fd_); }
  // What the server sent within `ms` without being asked: a refusal, or nothing.
  std::string Told(int ms = 300) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return "";
    char bytes[1024];
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "(closed)";
  }

 private:
  int fd_ = -1;
};

}  // namespace zorim
