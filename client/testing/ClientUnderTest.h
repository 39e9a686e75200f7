// ClientUnderTest.h: the whole program under test: its windows and session in a folder of
// their own, whose settings name 127.0.0.1, against a scripted server. For the tests of
// client/app (they link zorim_client).
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>

#include "FakeServer.h"
#include "RecordingDisplay.h"
#include "StartClient.h"
#include "TestFiles.h"

namespace zorim {

struct ClientUnderTest {
  // `files` (name and bytes) are written into the folder before the program starts.
  explicit ClientUnderTest(std::function<FakeReply(const QByteArray& line)> script,
                           const QList<std::pair<QString, QByteArray>>& files = {})
      : server(std::move(script)) {
    QDir::setCurrent(dir.path());
    WriteTestFile("configip.txt", "127.0.0.1\r\n");
    for (const auto& [name, bytes] : files) WriteTestFile(name, bytes);
    NewClient();
  }
  // The program ends before its server, and the folder the test began in is current again
  // before this one goes.
  ~ClientUnderTest() {
    client.reset();
    QDir::setCurrent(startDir);
  }

  // Another run of the program in the same folder.
  void NewClient() {
    client.reset();
    display = std::make_unique<NoDisplay>();
    client = std::make_unique<Client>(*display, server.Port());
    client->Show();
  }
  // Logs in as `name` and waits for the chat window.
  void Login(const QString& name = "Bob") {
    client->FEnter->EtName->setText(name);
    QTest::mouseClick(client->FEnter->BtnEnter, Qt::LeftButton);
    QTRY_VERIFY(client->FChat->isVisible());
  }
  TFEnter& Enter() { return *client->FEnter; }
  TFChat& Chat() { return *client->FChat; }

  QString startDir = QDir::currentPath();
  QTemporaryDir dir;
  FakeServer server;
  std::unique_ptr<NoDisplay> display;
  std::unique_ptr<Client> client;
};

}  // namespace zorim
