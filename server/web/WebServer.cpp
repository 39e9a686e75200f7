// WebServer.cpp: HTTP and HTTPS by Boost.Beast on the thread's io_context.
#include "WebServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "HostNames.h"
#include "PageFiles.h"
#include "WebApi.h"

namespace zorim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A post is one request line of at most 16 KiB of Windows-1251; in UTF-8 and JSON
// escapes that is at most six times as much.
constexpr std::size_t kMaxBody = 6 * 16384 + 1024;
constexpr std::size_t kMaxHeader = 8192;
// A TLS connection opens with a handshake record; anything else on the HTTPS port is plain.
constexpr unsigned char kTlsHandshake = 0x16;
// A request must arrive, and a reply be taken, within this; a held poll is not timed here.
constexpr auto kIoTimeout = 30s;

using Response = http::response<http::string_body>;

// The connections the port keeps, against its limits (the web thread's alone).
class ConnectionCount {
 public:
  explicit ConnectionCount(WebConnectionLimits limits) : limits_(limits) {}
  void SetLimits(WebConnectionLimits limits) { limits_ = limits; }
  // Counts one more from `peer`, or gives false when it would pass a limit.
  bool Admit(std::uint32_t peer) {
    std::size_t& fromPeer = perAddress_[peer];
    if (open_ >= limits_.total || fromPeer >= limits_.perAddress) {
      if (fromPeer == 0) perAddress_.erase(peer);
      return false;
    }
    ++open_;
    ++fromPeer;
    return true;
  }
  void Leave(std::uint32_t peer) {
    --open_;
    const auto it = perAddress_.find(peer);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }

 private:
  WebConnectionLimits limits_;
  std::size_t open_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> perAddress_;
};

std::uint32_t PeerOf(const tcp::socket& socket) {
  boost::system::error_code error;
  const tcp::endpoint remote = socket.remote_endpoint(error);
  return !error && remote.address().is_v4() ? htonl(remote.address().to_v4().to_uint()) : 0;
}

// One more connection than the limits allow: told so in one write, and closed. Over TLS
// it is closed at once: a reply would need a handshake first, which is what the limit saves.
void Refuse(tcp::socket& socket, bool tls) {
  static const std::string kBusy = [] {
    const std::string text =
        "Сервер сейчас принимает слишком много соединений. Попробуйте ещё раз через минуту.\n";
    return "HTTP/1.1 503 Service Unavailable\r\nServer: zorimserv\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nRetry-After: 10\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
  }();
  boost::system::error_code ignored;
  if (tls) return socket.close(ignored);
  [[maybe_unused]] const ssize_t sent =
      ::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

void SetCommonHeaders(Response& response) {
  response.set(http::field::server, "zorimserv");
  response.set("Content-Security-Policy", "default-src 'self'");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
}

// One browser's connection, over plain TCP (`beast::tcp_stream`) or TLS
// (`beast::ssl_stream<beast::tcp_stream>`): the same requests, limits and watch for its close.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  // Counted in `count` (under `peer`) until it is gone. `tls` only for the TLS stream.
  HttpConnection(tcp::socket socket, std::uint32_t peer, WebApi& api, ConnectionCount& count,
                 const HostNames& hosts, asio::ssl::context* tls)
      : stream_(MakeStream(std::move(socket), tls)),
        api_(api),
        count_(count),
        hosts_(hosts),
        peer_(peer) {}
  ~HttpConnection() { count_.Leave(peer_); }

  void Start() {
    if constexpr (kTls) {
      WaitForFirstByte();
    } else {
      ReadRequest();
    }
  }

 private:
  // The first byte tells a TLS browser from one sent here by an http:// address, which is
  // told where the page is instead of getting a connection that breaks.
  void WaitForFirstByte() {
    firstByte_.expires_after(kIoTimeout);
    firstByte_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!error) self->Close();
    });
    Tcp().socket().async_wait(
        tcp::socket::wait_read,
        [self = this->shared_from_this()](beast::error_code error) { self->OnFirstByte(error); });
  }

  void OnFirstByte(beast::error_code error) {
    firstByte_.cancel();
    unsigned char first = 0;
    if (error || ::recv(Tcp().socket().native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1) {
      return Close();
    }
    if (first != kTlsHandshake) {
      plain_ = true;
      return ReadRequest();
    }
    if constexpr (kTls) {
      Tcp().expires_after(kIoTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->Close();
                                self->ReadRequest();
                              });
    }
  }

  static Stream MakeStream(tcp::socket socket, asio::ssl::context* tls) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *tls);
    } else {
      return Stream(std::move(socket));
    }
  }
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }
  // Calls `use` with what the connection speaks: TLS, or plain HTTP on the TLS port.
  template <class Use>
  void OnWire(Use use) {
    if constexpr (kTls) {
      if (!plain_) return use(stream_);
    }
    use(Tcp());
  }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(kMaxBody);
    Tcp().expires_after(kIoTimeout);
    OnWire([this](auto& wire) {
      http::async_read(wire, buffer_, *parser_,
                       [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                         self->OnRead(error);
                       });
    });
  }

  void OnRead(beast::error_code error) {
    // A browser that leaves a TLS connection without its closing message (they mostly do)
    // is gone like one that closes a plain one.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
      return Close();
    }
    keepAlive_ = false;
    if (error == http::error::body_limit) return SendText(413, "Запрос слишком большой.");
    if (error == http::error::header_limit) {
      return SendText(431, "Заголовки запроса слишком большие.");
    }
    if (error) return SendText(400, "Запрос не понят.");
    http::request<http::string_body> request = parser_->release();
    version_ = request.version();
    // Under a name that is not this server's, the page would be another site's: nothing of
    // the chat is served there.
    const auto host = request.find(http::field::host);
    if (!hosts_.Allows(host == request.end() ? std::nullopt
                                             : std::optional<std::string_view>(
                                                   {host->value().data(), host->value().size()}))) {
      return SendText(421, "Эта страница открывается только по имени или адресу сервера ZORIM.");
    }
    const std::string_view target(request.target().data(), request.target().size());
    if (plain_ && host != request.end()) {
      return SendRedirect("https://" + std::string(host->value()) + std::string(target));
    }
    if (plain_) return SendText(400, "Этот порт отвечает только по HTTPS.");
    keepAlive_ = request.keep_alive();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path.rfind("/api/", 0) == 0) return Api(request, path);
    Static(request.method(), path);
  }

  void Api(http::request<http::string_body>& request, std::string_view path) {
    // A page of another site may make a browser send requests here; none of them may act.
    // The page's own is at this Host, over HTTP or through a TLS proxy in front.
    const auto origin = request.find(http::field::origin);
    const auto host = request.find(http::field::host);
    if (origin != request.end() &&
        (host == request.end() || !SameOrigin({origin->value().data(), origin->value().size()},
                                              {host->value().data(), host->value().size()}))) {
      return SendJson(
          {403, R"({"error":"origin","message":"Запрос со страницы другого сайта отклонён."})"});
    }
    WebRequest web{std::string(request.method_string()), std::string(path),
                   std::move(request.body()), peer_};
    // A held poll may take its time: the host limits it.
    Tcp().expires_never();
    answered_ = false;
    api_.Handle(web, [self = this->shared_from_this()](WebReply reply) {
      self->answered_ = true;
      self->SendJson(reply);
    });
    if (!answered_) WatchForClose(std::move(web));
  }

  // While a request waits for its reply, a browser that goes away (a tab killed, a laptop
  // shut) is noticed by its connection's end, without reading anything it may send next.
  void WatchForClose(WebRequest request) {
    Tcp().socket().async_wait(
        tcp::socket::wait_read,
        [self = this->shared_from_this(), request = std::move(request)](beast::error_code error) {
          if (error || self->answered_) return;
          const int fd = self->Tcp().socket().native_handle();
          // The end of the peer's side shows even behind bytes not yet read.
          pollfd ended{fd, POLLRDHUP, 0};
          if (::poll(&ended, 1, 0) == 1 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return self->api_.Closed(request);
          }
          char byte;
          const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) return self->WatchForClose(request);
          if (n <= 0) return self->api_.Closed(request);
          // Over TLS the bytes may be the browser's closing message ahead of its close; what
          // they are only the TLS layer can tell. Plain bytes are a browser still there.
          if constexpr (kTls) self->ReadAside(std::move(request));
        });
  }

  // Reads what a TLS browser sent while its request waits: its close, or the start of its
  // next request, kept for the parser.
  void ReadAside(WebRequest request) {
    readingAside_ = true;
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this(), request = std::move(request)](
                                beast::error_code error, std::size_t n) {
                              self->readingAside_ = false;
                              self->asideDeadline_.cancel();
                              if (error) {
                                if (!self->answered_) self->api_.Closed(request);
                                if (self->readAfterAside_) self->Close();
                                return;
                              }
                              self->buffer_.commit(n);
                              if (!self->readAfterAside_) return;
                              self->readAfterAside_ = false;
                              if (self->keepAlive_) return self->ReadRequest();
                              self->Linger();
                            });
  }

  // The reply went out while the read aside waits, which began with no deadline (its request
  // was held), and a deadline set now would not reach a read already under way: this one
  // ends it, so that a peer that never finishes its record cannot keep the connection.
  void EndReadAsideWithin(std::chrono::steady_clock::duration limit) {
    readAfterAside_ = true;
    asideDeadline_.expires_after(limit);
    asideDeadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!error && self->readingAside_) self->Close();
    });
  }

  void Static(http::verb method, std::string_view path) {
    if (method != http::verb::get && method != http::verb::head) {
      return SendText(405, "Страницы отдаются только методом GET.");
    }
    if (path == "/") path = "/index.html";
    for (const PageFile& file : PageFiles()) {
      if (file.path != path) continue;
      auto response = std::make_shared<Response>(http::status::ok, version_);
      SetCommonHeaders(*response);
      response->set(http::field::content_type,
                    boost::beast::string_view(file.contentType.data(), file.contentType.size()));
      response->set(http::field::cache_control, "no-cache");
      if (method == http::verb::get) response->body() = std::string(file.bytes);
      response->prepare_payload();
      if (method == http::verb::head) response->content_length(file.bytes.size());
      return Send(std::move(response));
    }
    SendText(404, "Такой страницы нет.");
  }

  void SendText(int status, std::string_view text) {
    auto response = std::make_shared<Response>(static_cast<http::status>(status), version_);
    SetCommonHeaders(*response);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == 405) response->set(http::field::allow, "GET, POST");
    response->body() = std::string(text) + "\n";
    response->prepare_payload();
    Send(std::move(response));
  }

  // Plain HTTP on the HTTPS port: the same address over HTTPS.
  void SendRedirect(const std::string& location) {
    auto response = std::make_shared<Response>(http::status::moved_permanently, version_);
    SetCommonHeaders(*response);
    response->set(http::field::location, location);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = "Страница открывается по HTTPS: " + location + "\n";
    response->prepare_payload();
    Send(std::move(response));
  }

  void SendJson(const WebReply& reply) {
    auto response = std::make_shared<Response>(static_cast<http::status>(reply.status), version_);
    SetCommonHeaders(*response);
    response->set(http::field::content_type, "application/json; charset=utf-8");
    response->set(http::field::cache_control, "no-store");
    if (reply.status == 405) response->set(http::field::allow, "GET, POST");
    response->body() = reply.body;
    response->prepare_payload();
    Send(std::move(response));
  }

  void Send(std::shared_ptr<Response> response) {
    response->keep_alive(keepAlive_);
    Tcp().expires_after(kIoTimeout);
    OnWire([this, &response](auto& wire) {
      http::async_write(
          wire, *response,
          [self = this->shared_from_this(), response](beast::error_code error, std::size_t) {
            if (error) return self->Close();
            if (!self->keepAlive_) return self->Linger();
            // One read at a time: the next request waits for the one aside.
            if (self->readingAside_) return self->EndReadAsideWithin(kIoTimeout);
            self->ReadRequest();
          });
    });
  }

  // Closing over unread bytes would reset the connection and could take the reply with
  // it: the peer is told the end, and what it still sends is read and dropped for a while.
  // Over TLS the end is the closing message, and the peer's answer to it is waited for.
  void Linger() {
    Tcp().expires_after(2s);
    if (kTls && !plain_) {
      if (readingAside_) return EndReadAsideWithin(2s);  // closed when that read ends
      if constexpr (kTls) {
        stream_.async_shutdown(
            [self = this->shared_from_this()](beast::error_code) { self->Close(); });
      }
    } else {
      boost::system::error_code ignored;
      Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Drain();
    }
  }

  void Drain() {
    buffer_.consume(buffer_.size());
    Tcp().async_read_some(buffer_.prepare(16384), [self = this->shared_from_this()](
                                                      beast::error_code error, std::size_t n) {
      self->drained_ += n;
      if (error || self->drained_ > (1u << 20)) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    boost::system::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    Tcp().socket().close(ignored);
  }

  Stream stream_;
  asio::steady_timer firstByte_{Tcp().get_executor()};
  asio::steady_timer asideDeadline_{Tcp().get_executor()};
  WebApi& api_;
  ConnectionCount& count_;
  const HostNames& hosts_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::uint32_t peer_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool answered_ = true;  // the request read last has its reply
  bool plain_ = false;    // plain HTTP on the HTTPS port: sent to HTTPS
  bool readingAside_ = false;
  bool readAfterAside_ = false;  // the reply went out during the read aside
  std::size_t drained_ = 0;
};

}  // namespace

struct WebServer::State {
  State(std::string chatDir, StoreGate::Host host)
      : gate(io, std::move(host)), api(gate, std::move(chatDir)) {}

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        const std::uint32_t peer = PeerOf(socket);
        if (!count.Admit(peer)) {
          Refuse(socket, tls != nullptr);
        } else if (tls) {
          std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
              std::move(socket), peer, api, count, hosts, tls.get())
              ->Start();
        } else {
          std::make_shared<HttpConnection<beast::tcp_stream>>(std::move(socket), peer, api, count,
                                                              hosts, nullptr)
              ->Start();
        }
        return Accept();
      }
      // Out of descriptors, most likely: try again a little later instead of spinning.
      retry.expires_after(100ms);
      retry.async_wait([this](boost::system::error_code waited) {
        if (!waited) Accept();
      });
    });
  }

  // Before the io_context: connections still in its handlers leave it as they go.
  ConnectionCount count{DefaultWebConnectionLimits()};
  HostNames hosts = HostNames::OfThisMachine({});
  std::shared_ptr<asio::ssl::context> tls;  // HTTPS when set
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  StoreGate gate;
  WebApi api;
  bool started = false;
};

WebServer::WebServer(const std::string& address, std::uint16_t port, std::string chatDir,
                     StoreGate::Host host)
    : state_(std::make_unique<State>(std::move(chatDir), std::move(host))) {
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4(address, error), port);
  auto fail = [&error](const char* what) {
    throw std::system_error(error.value(), std::generic_category(), what);
  };
  if (error) fail("web address");
  tcp::acceptor& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (error) fail("socket");
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (error) fail("SO_REUSEADDR");
  acceptor.bind(endpoint, error);
  if (error) fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) fail("listen");
}

WebServer::~WebServer() { Stop(); }

void WebServer::Start() {
  state_->started = true;
  state_->Accept();
  thread_ = std::thread([this] { state_->io.run(); });
}

void WebServer::Stop() {
  if (!thread_.joinable()) return;
  state_->io.stop();
  thread_.join();
}

std::uint16_t WebServer::Port() const {
  boost::system::error_code error;
  return state_->acceptor.local_endpoint(error).port();
}

void WebServer::SetConnectionLimits(WebConnectionLimits limits) { state_->count.SetLimits(limits); }

void WebServer::SetHostNames(HostNames hosts) { state_->hosts = std::move(hosts); }

void WebServer::SetTls(std::shared_ptr<boost::asio::ssl::context> tls) {
  state_->tls = std::move(tls);
}

bool WebServer::Tls() const { return state_->tls != nullptr; }

WebConnectionLimits DefaultWebConnectionLimits() {
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = limit.rlim_cur;
  }
  const std::size_t total = std::max<std::size_t>(16, descriptors / 4);
  return {total, std::max<std::size_t>(8, total / 4)};
}

}  // namespace zorim
