// WebTls.cpp: the certificate and key read once, at start, so that a server with a file it
// cannot use stops before it serves anything.
#include "WebTls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zorim {
namespace {

namespace ssl = boost::asio::ssl;

// The whole file, or why it cannot be had.
std::string ReadFile(const std::string& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw WebTlsError(std::string("cannot read the web client's ") + what + " " + file + ": " +
                      std::strerror(errno));
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The key's bytes leave no copy behind in freed memory.
struct Wiped {
  std::string bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::shared_ptr<ssl::context> LoadWebTls(const std::string& certFile, const std::string& keyFile) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use);
  const std::string cert = ReadFile(certFile, "certificate");
  boost::system::error_code error;
  context->use_certificate_chain(boost::asio::buffer(cert), error);
  if (error) {
    throw WebTlsError("the web client's certificate " + certFile + " holds no PEM certificate (" +
                      error.message() + ")");
  }
  const Wiped key{ReadFile(keyFile, "private key")};
  // Without a callback OpenSSL would ask for a passphrase on the terminal, which a service
  // does not have: an encrypted key is refused instead.
  const auto askedPassphrase = std::make_shared<bool>(false);
  context->set_password_callback([askedPassphrase](std::size_t, ssl::context::password_purpose) {
    *askedPassphrase = true;
    return std::string();
  });
  context->use_private_key(boost::asio::buffer(key.bytes), ssl::context::pem, error);
  if (*askedPassphrase) {
    throw WebTlsError("the web client's private key " + keyFile +
                      " is protected by a passphrase; give zorimserv a key without one");
  }
  if (error &&
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) != X509_R_KEY_VALUES_MISMATCH) {
    throw WebTlsError("the web client's private key " + keyFile + " holds no PEM private key (" +
                      error.message() + ")");
  }
  if (error || ::SSL_CTX_check_private_key(context->native_handle()) != 1) {
    throw WebTlsError("the web client's private key " + keyFile +
                      " does not belong to the certificate " + certFile);
  }
  return context;
}

}  // namespace zorim
