// TlsPeer.h: a blocking TLS client of the web port for the tests, and the test's
// certificates, made by the openssl command line.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorim {

// Makes a private key and a certificate for 127.0.0.1 and localhost, signed by itself, in
// `folder` as NAME.key and NAME.crt (PEM); `keyOptions` go to openssl req before the
// key's file (as "-passout pass:x" for a key under a passphrase, or "-nodes"). Gives the
// two paths, or throws when openssl fails.
struct TestCertificate {
  std::string cert;
  std::string key;
};
TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name,
                                    const std::string& keyOptions = "-nodes");

// A TLS connection to 127.0.0.1:`port`, the server checked against `caFile` (its own
// certificate, for a self-signed one). Every wait is limited to 10 s. Throws when the
// connection or the handshake fails.
class TlsPeer {
 public:
  TlsPeer(std::uint16_t port, const std::string& caFile);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  void Send(std::string_view bytes);
  // Everything until the server closes (or the time limit passes).
  std::string ReadAll();
  // One HTTP reply: its head and as much body as its Content-Length says.
  std::string ReadReply();
  // Whether the server has sent something or closed within `ms` milliseconds.
  bool Readable(int ms);
  // TLS's closing message, the socket kept open; Drop then closes the socket (with no
  // closing message unless it was said): the ways a browser may leave.
  void SayGoodbye();
  void Drop();
  // Bytes on the socket itself, beside TLS: the start of a record that never ends, say.
  void SendBeside(std::string_view bytes);

 private:
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Connects, sends `bytes`, and gives everything the server sent before closing.
std::string TlsExchange(std::uint16_t port, const std::string& caFile, std::string_view bytes);

}  // namespace zorim
