// RealHost.h: the server's own host on loopback, over a temporary chat directory that holds
// the default room (its dialog empty), for the client's tests against the real server.
#pragma once

#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "LoopbackClient.h"
#include "ServerHost.h"
#include "SessionFixture.h"
#include "TempChatDir.h"

namespace zorim {

struct RealHost {
  RealHost() {
    dir.MakeRoom("AllInZorim");
    dir.Write("AllInZorim.dlg", "");
  }
  // Starts the host with `threads` I/O threads, on the port of its last start if it had
  // one; `tune` may set what must be set before the start.
  void Start(unsigned threads = 1, SessionLimits limits = {},
             const std::function<void(ServerHost&)>& tune = {}) {
    server = std::make_unique<Server>(dir.Path());
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", port, threads, nullptr, limits);
    if (tune) tune(*host);
    port = host->Port();
    host->Start();
  }
  void Stop() {
    host.reset();
    server.reset();
  }
  // One request line, and the whole reply.
  std::string Ask(const std::string& line) { return Exchange(port, line + "\r\n"); }
  // A session as "Bob" against the host, logged in; its polls held where the host holds
  // them, within a few seconds.
  std::unique_ptr<Fixture> LoggedInBob() {
    auto f = std::make_unique<Fixture>([](const QByteArray&) { return FakeReply{}; }, port);
    f->session.Login("Bob", "", "", [](LoginResult) {}, {});
    [[maybe_unused]] const bool pushing =
        QTest::qWaitFor([&] { return f->session.Pushing(); }, 5000);
    return f;
  }

  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
  quint16 port = 0;
};

}  // namespace zorim
