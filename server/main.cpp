// main.cpp: the zorimserv program; wires the chat directory, the setting and the listener.
#include <algorithm>
#include <iostream>
#include <thread>
#include <vector>

#include "ProgramOptions.h"
#include "ServerHost.h"
#include "ServerUsage.h"

// Runs the chat server from its options to its end: an option may end the program at once;
// otherwise the store is recovered, the port is bound, and the threads serve the io_context until
// it has no work left. Server, pool and io_context are made before the host that uses them, so
// they are destroyed after it. A failure to listen, or an exception caught here, prints one line
// and returns 1.
int main(int argc, char** argv) {
  using namespace zorim;
  if (const auto status =
          HandleProgramOptions({"zorimserv", kServerUsage}, argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  try {
    RaiseFileLimit();
    Server server(std::string(kChatDir), ModeratorPassword::Load(std::string(kModeratorHashFile)));
    // A join or leave cut short by a crash is rolled back before anyone is served.
    server.store.Recover();
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. With 8
    // threads, 7 workers start below and the main thread is the eighth.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::io_context io(static_cast<int>(threads));
    asio::thread_pool verifyPool(std::min(threads, 2u));
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), kServerPort);
    std::unique_ptr<ServerHost> host;
    try {
      host = std::make_unique<ServerHost>(io, verifyPool, server, endpoint);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::address_in_use) {
        std::cerr << "Could not bind socket. Address and port are already in use.\n";
      } else {
        std::cerr << "zorimserv: cannot listen on port " << kServerPort << ": "
                  << e.code().message() << "\n";
      }
      return 1;
    }
    host->Start();
    std::cerr << "zorimserv: listening on 0.0.0.0:" << kServerPort << std::endl;

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (std::thread& worker : workers) worker.join();
  } catch (const std::exception& e) {
    std::cerr << "zorimserv: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
