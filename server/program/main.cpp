// main.cpp: the zorimserv program; wires the chat directory, the setting, the listener
// and the web client.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "InstanceLock.h"
#include "OperatorLog.h"
#include "ProgramOptions.h"
#include "ServerHost.h"
#include "ServerUsage.h"
#include "Version.h"
#include "WebServer.h"
#include "WebTls.h"

namespace {

// The name browsers on the LAN may reach this machine by.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The names in ZORIM_WEB_HOSTS (for the systemd unit's Environment=), space-separated.
std::vector<std::string> WebHostsFromEnvironment() {
  std::vector<std::string> names;
  const char* value = std::getenv("ZORIM_WEB_HOSTS");
  std::istringstream words(value ? value : "");
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

// The value of `option` at argv[i], given as "--option VALUE" (i then moves past it) or
// "--option=VALUE".
std::optional<std::string> OptionValue(std::string_view option, int argc, char** argv, int& i) {
  const std::string_view arg(argv[i]);
  if (arg == option && i + 1 < argc) return argv[++i];
  if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
    return std::string(arg.substr(option.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorim;
  constexpr std::array<std::string_view, 1> alone = {"--no-web"};
  constexpr std::array<std::string_view, 3> withValue = {"--web-host", "--web-cert", "--web-key"};
  if (const auto status = HandleProgramOptions({"zorimserv", kServerUsage, withValue, alone}, argc,
                                               argv, std::cout, std::cerr)) {
    return *status;
  }
  bool web = true;
  std::vector<std::string> webHosts = WebHostsFromEnvironment();
  std::string certFile;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    web = web && arg != "--no-web";
    if (auto name = OptionValue("--web-host", argc, argv, i)) webHosts.push_back(*name);
    if (auto file = OptionValue("--web-cert", argc, argv, i)) certFile = *file;
    if (auto file = OptionValue("--web-key", argc, argv, i)) keyFile = *file;
  }
  if (certFile.empty() != keyFile.empty()) {
    std::cerr << "zorimserv: --web-cert and --web-key go together: give both (PEM files) for "
                 "HTTPS, or neither for HTTP\n";
    return 2;
  }
  if (!web && !certFile.empty()) {
    std::cerr << "zorimserv: --web-cert and --web-key are for the web client, which --no-web "
                 "turns off\n";
    return 2;
  }
  // Read before anything else is touched: a server that cannot serve HTTPS as asked does
  // not start at all, rather than serve the page some other way.
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (!certFile.empty()) {
    try {
      tls = LoadWebTls(certFile, keyFile);
    } catch (const WebTlsError& e) {
      TellOperator(e.what());
      return 1;
    }
  }
  try {
    RaiseFileLimit();
    const std::string chatDir(kChatDir);
    // Before anything is recovered: a second server in the same place must not touch the
    // files, or it would roll back what the first one has confirmed.
    InstanceLock instance(FolderOf(chatDir));
    if (!instance.Held()) {
      TellOperator("another zorimserv is using the chat directory " +
                   std::filesystem::absolute(chatDir).lexically_normal().string() +
                   "; this one changes nothing and exits");
      return 1;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(chatDir, error)) {
      TellOperator("warning: there is no chat directory " +
                   std::filesystem::absolute(chatDir).lexically_normal().string() +
                   " (zorimadm init makes it); every request fails until it exists");
    }
    Server server(chatDir, ModeratorPassword::Load(std::string(kModeratorHashFile)));
    // A join or leave cut short by a crash is rolled back before anyone is served.
    for (const std::string& file : server.store.Recover()) {
      TellOperator("rolled back " + file + ": a join or leave was cut short by a crash");
    }
    std::unique_ptr<ServerHost> host;
    try {
      host = std::make_unique<ServerHost>(server, "0.0.0.0", kServerPort);
    } catch (const std::system_error& e) {
      if (e.code().value() == EADDRINUSE) {
        std::cerr << "Could not bind socket. Address and port are already in use.\n";
      } else {
        TellOperator("cannot listen on port " + std::to_string(kServerPort) + ": " +
                     e.code().message());
      }
      return 1;
    }
    std::unique_ptr<WebServer> webServer;
    if (web) {
      try {
        webServer = std::make_unique<WebServer>(
            "0.0.0.0", kWebPort, chatDir,
            [&host](std::string line, std::uint32_t peer, StoreGate::Reply reply) {
              host->Ask(std::move(line), peer, std::move(reply));
            });
        webServer->SetHostNames(HostNames::OfThisMachine(webHosts));
        webServer->SetTls(tls);
      } catch (const std::system_error& e) {
        TellOperator("cannot serve the web client on port " + std::to_string(kWebPort) + ": " +
                     e.code().message() + " (zorimserv --no-web runs without it)");
        return 1;
      }
    }
    // The threads serve until the process is ended from outside; SIGPIPE never ends it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    host->Start();
    TellOperator(std::string("version ") + kVersion +
                 " listening on 0.0.0.0:" + std::to_string(kServerPort));
    if (webServer) {
      webServer->Start();
      TellOperator(std::string("web client on ") + (tls ? "https" : "http") + "://" + HostName() +
                   ":" + std::to_string(kWebPort) + "/");
    }
    sigset_t none;
    sigemptyset(&none);
    for (;;) sigsuspend(&none);
  } catch (const std::exception& e) {
    TellOperator(e.what());
    return 1;
  }
}
