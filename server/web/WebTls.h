// WebTls.h: the certificate and private key under which the web port speaks HTTPS.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace zorim {

// Why the certificate or the key cannot be used: a sentence naming the file, fit for the
// operator's log. It never holds any of the key's contents.
class WebTlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A server context (TLS 1.2 and later) holding the certificate chain of `certFile` and the
// private key of `keyFile`, both PEM. Throws WebTlsError when a file cannot be read, holds
// no certificate or key, the key is protected by a passphrase (nobody is there to type
// it), or the key is not the certificate's.
std::shared_ptr<boost::asio::ssl::context> LoadWebTls(const std::string& certFile,
                                                      const std::string& keyFile);

}  // namespace zorim
