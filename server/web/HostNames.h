// HostNames.h: the names under which the web port serves: the Host header a request may
// carry, and the Origin of a page that may act on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorim {

// A page is served only under this server's own names: an IP address literal, localhost,
// the machine's host name (short and full), or a name the operator gives. Under any other
// name it may be another site's page whose name was pointed at this server's address
// (DNS rebinding), with the browser taking the chat for that site's own.
class HostNames {
 public:
  // `names` compared without regard to letter case.
  explicit HostNames(std::vector<std::string> names);
  // The machine's names now (gethostname, and its canonical name when the resolver has
  // one), and `extra`.
  static HostNames OfThisMachine(std::vector<std::string> extra);

  // Whether a request with this Host header is for this server; a request without one
  // (not from a browser) is.
  bool Allows(std::optional<std::string_view> hostHeader) const;

 private:
  std::vector<std::string> names_;
};

// The host of a Host header or of an Origin's authority: lower case, without the port, an
// IPv6 literal without its brackets; nothing when it is malformed.
std::optional<std::string> HostOf(std::string_view authority);

// Whether a page at `origin` ("SCHEME://HOST[:PORT]") is this one's, served under `host`
// (the request's Host header): the same host and port, whatever the scheme, so that a TLS
// proxy in front of the port is the page's own.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace zorim
