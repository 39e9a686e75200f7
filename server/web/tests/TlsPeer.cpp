// TlsPeer.cpp: OpenSSL's client over a plain socket, blocking, for the web tests.
#include "TlsPeer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "LoopbackClient.h"

namespace zorim {
namespace {

std::string LastError(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name,
                                    const std::string& keyOptions) {
  const TestCertificate made{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 2 " + keyOptions +
      " -keyout '" + made.key + "' -out '" + made.cert +
      "' -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return made;
}

TlsPeer::TlsPeer(std::uint16_t port, const std::string& caFile) {
  fd_ = ConnectLoopback(port);
  context_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1) {
    const std::string why = LastError("the test's certificate");
    Drop();
    throw std::runtime_error(why);
  }
  ssl_ = SSL_new(context_);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  SSL_set_fd(ssl_, fd_);
  if (SSL_connect(ssl_) != 1) {
    const std::string why = LastError("handshake");
    Drop();
    throw std::runtime_error(why);
  }
}

TlsPeer::~TlsPeer() { Drop(); }

void TlsPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string TlsPeer::ReadAll() {
  std::string reply;
  char chunk[65536];
  for (;;) {
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) break;  // closed, reset, or the time limit
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return reply;
}

std::string TlsPeer::ReadReply() {
  std::string reply;
  char chunk[65536];
  for (;;) {
    const std::size_t head = reply.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t at = reply.find("Content-Length: ");
      const std::size_t length = at < head ? std::stoul(reply.substr(at + 16)) : 0;
      if (reply.size() >= head + 4 + length) return reply;
    }
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return reply;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TlsPeer::Readable(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (SSL_pending(ssl_) > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    // The server's session tickets come unasked after the handshake: they are not a reply.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char byte;
    const int n = SSL_peek(ssl_, &byte, 1);
    const int why = SSL_get_error(ssl_, n);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (n > 0 || why != SSL_ERROR_WANT_READ) return true;
  }
}

void TlsPeer::SayGoodbye() {
  if (ssl_) SSL_shutdown(ssl_);
}

void TlsPeer::SendBeside(std::string_view bytes) {
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("send failed");
  }
}

void TlsPeer::Drop() {
  if (ssl_) SSL_free(ssl_);
  if (context_) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  context_ = nullptr;
  fd_ = -1;
}

std::string TlsExchange(std::uint16_t port, const std::string& caFile, std::string_view bytes) {
  TlsPeer peer(port, caFile);
  peer.Send(bytes);
  return peer.ReadAll();
}

}  // namespace zorim
