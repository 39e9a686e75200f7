// HostNames.cpp: Host headers and Origins compared.
#include "HostNames.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace zorim {
namespace {

// Works byte by byte; the cast to unsigned char matters because std::tolower is undefined for
// negative char values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The letters of a host name or an address: nothing else may stand in a Host header's host.
bool HostCharacters(std::string_view host) {
  // An empty host fails here. The colon is let through for IPv6 literals, whose brackets HostOf
  // has already taken off.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == ':';
  });
}

}  // namespace

HostNames::HostNames(std::vector<std::string> names) {
  for (const std::string& name : names) {
    // Names take the same path through HostOf as the header in Allows, so the two compare as plain
    // strings: "Chat.Example:8080" is kept as "chat.example". A malformed name is dropped without
    // an error.
    if (const std::optional<std::string> host = HostOf(name)) names_.push_back(*host);
  }
}

HostNames HostNames::OfThisMachine(std::vector<std::string> extra) {
  char name[256] = {};
  // One byte less than the buffer, so that the zeroed last byte still ends a name that was cut
  // short.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    extra.emplace_back(name);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // A failed lookup only leaves the canonical name out; `found` is freed only after a success.
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
      if (found && found->ai_canonname) extra.emplace_back(found->ai_canonname);
      ::freeaddrinfo(found);
    }
    // The short name of a full one, and the full one's short name.
    const std::string_view full(name);
    if (const std::size_t dot = full.find('.'); dot != std::string_view::npos) {
      extra.emplace_back(full.substr(0, dot));
    }
  }
  extra.emplace_back("localhost");
  return HostNames(std::move(extra));
}

bool HostNames::Allows(std::optional<std::string_view> hostHeader) const {
  if (!hostHeader) return true;
  const std::optional<std::string> host = HostOf(*hostHeader);
  if (!host) return false;
  boost::system::error_code error;
  // The overload with an error code reports a host that is no address without throwing; such a
  // host must then be in names_.
  boost::asio::ip::make_address(*host, error);
  if (!error) return true;
  return std::find(names_.begin(), names_.end(), *host) != names_.end();
}

std::optional<std::string> HostOf(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    // For "[::1]:80" `close` is 4, so the three characters "::1" remain.
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    // Split at the first colon: a bare "::1" leaves ":1" as its port and is refused, as is
    // "host:".
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      return std::nullopt;
    }
    host = host.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot: the same name
  if (!HostCharacters(host)) return std::nullopt;
  return Lower(host);
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  const std::size_t scheme = origin.find("://");
  // The Origin "null" has no "://" and so matches no host.
  if (scheme == std::string_view::npos || scheme == 0) return false;
  return Lower(origin.substr(scheme + 3)) == Lower(host);
}

}  // namespace zorim
