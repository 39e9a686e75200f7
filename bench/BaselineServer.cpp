// BaselineServer.cpp: the least any server of the chat protocol must do, as a yardstick:
// accept, read one line, write one fixed line, close. No files, no lock.
// Usage: baseline_server [PORT]   (default 6991)
#include <algorithm>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

using asio::ip::tcp;

namespace {

asio::awaitable<void> Serve(tcp::socket socket) {
  try {
    std::string buffer;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, 16385), '\n',
                                    asio::use_awaitable);
    static const std::string reply = "bob:>> hello from the baseline\r\n";
    co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
  } catch (const std::exception&) {
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error, socket] =
        co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) continue;
    asio::co_spawn(socket.get_executor(), Serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 6991;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(io, Accept(acceptor), asio::detached);
  std::cerr << "baseline_server: listening on port " << port << std::endl;
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
}
