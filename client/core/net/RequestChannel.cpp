// RequestChannel.cpp: one connection per request, on the system's sockets, for every host.
#include "RequestChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QHostInfo>
#include <QPointer>
#include <QTimer>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "JoinReply.h"

namespace zorim {
namespace {

Endpoint EndpointOf(const QHostAddress& host, quint16 port) {
  Endpoint end;
  if (host.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&end.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(host.toIPv4Address());
    end.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&end.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = host.toIPv6Address();
    std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
    v6->sin6_scope_id = host.scopeId().toUInt();
    end.length = sizeof(sockaddr_in6);
  }
  return end;
}

// A host given as an address, in the strict forms (a dotted IPv4 address of four parts, an
// IPv6 address): anything else is a name.
std::optional<Endpoint> LiteralEndpoint(const QString& host, quint16 port) {
  const QByteArray text = host.toLatin1();
  Endpoint end;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&end.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&end.address);
  if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    end.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    end.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  return end;
}

// An IPv4 address first: a chat server on the LAN listens there.
std::optional<QHostAddress> Preferred(const QList<QHostAddress>& addresses) {
  for (const QHostAddress& address : addresses) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
  }
  if (addresses.isEmpty()) return std::nullopt;
  return addresses.front();
}

void LookUp(const QString& name, std::function<void(QList<QHostAddress>)> done) {
  QHostInfo::lookupHost(name, [done = std::move(done)](const QHostInfo& info) {
    done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
  });
}

}  // namespace

RequestChannel::RequestChannel(QString host, quint16 port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port), resolver_(LookUp) {}

RequestChannel::~RequestChannel() {
  // None may report into a caller that is being torn down.
  const QList<SocketRequest*> open = open_.values();
  for (SocketRequest* request : open) request->Abandon();
}

SocketRequest* RequestChannel::IdleSocketRequest() {
  if (!idle_.empty()) {
    SocketRequest* request = idle_.back();
    idle_.pop_back();
    return request;
  }
  if (!sockets_) {
    sockets_ = std::make_unique<SocketSet>([this](std::uint64_t key) {
      const std::size_t slot = key & 0xffff;
      if (slot < requests_.size()) requests_[slot]->Ready(key);
    });
  }
  SocketRequest::Owner& owner = *this;
  requests_.push_back(std::make_unique<SocketRequest>(owner, *sockets_, requests_.size()));
  return requests_.back().get();
}

RequestId RequestChannel::RunRequest(QList<QByteArray> lines, ReplyReader reader, RequestDone done,
                                     RequestLimits limits) {
  return RunRequestTo(host_, std::move(lines), std::move(reader), std::move(done), limits);
}

RequestId RequestChannel::RunRequestTo(const QString& host, QList<QByteArray> lines,
                                       ReplyReader reader, RequestDone done, RequestLimits limits) {
  ++begun_;
  if (OpenRequests() >= kMaxOpenRequests) {
    QTimer::singleShot(0, this, [done = std::move(done)] {
      RequestOutcome refused;
      refused.error = QStringLiteral("too many connections open");
      done(refused);
    });
    return 0;
  }
  const RequestId id = ++lastId_;
  const QString target = host.isEmpty() ? host_ : host;
  // A connect that failed may have gone to an address the name no longer has.
  auto ended = [this, target, done = std::move(done)](const RequestOutcome& outcome) {
    if (!outcome.connected) addresses_.remove(target);
    if (done) done(outcome);
  };
  std::optional<Endpoint> address = LiteralEndpoint(target, port_);
  if (const auto known = addresses_.constFind(target); !address && known != addresses_.cend()) {
    address = *known;
  }
  SocketRequest* request = IdleSocketRequest();
  open_.insert(id, request);
  request->Start(id, address ? &*address : nullptr, std::move(lines), std::move(reader),
                 std::move(ended), limits);
  if (!address && open_.contains(id)) {
    waiting_[target].append(id);
    if (waiting_[target].size() == 1) Resolve(target);
  }
  return id;
}

void RequestChannel::Resolve(const QString& host) {
  QPointer<RequestChannel> self(this);
  resolver_(host, [self, host](QList<QHostAddress> addresses) {
    if (self) self->Resolved(host, addresses);
  });
}

void RequestChannel::Resolved(const QString& host, const QList<QHostAddress>& addresses) {
  const QList<RequestId> waiting = waiting_.take(host);
  const std::optional<QHostAddress> address = Preferred(addresses);
  // Kept here too: a connect that fails takes the name's address out of addresses_.
  const Endpoint end = address ? EndpointOf(*address, port_) : Endpoint();
  if (address) addresses_.insert(host, end);
  for (RequestId id : waiting) {
    SocketRequest* request = open_.value(id);
    if (!request) continue;  // abandoned, or past its deadline
    if (address) {
      request->Connect(end);
    } else {
      request->Fail(QStringLiteral("host %1 not found").arg(host));
    }
  }
}

void RequestChannel::Connected(int fd) {
  if (connectedHook_) connectedHook_(fd);
}

void RequestChannel::HarvestLater(SocketRequest* request, std::uint64_t key) {
  harvest_.emplace_back(request, key);
}

void RequestChannel::Harvest(bool read) {
  const auto pending = std::exchange(harvest_, {});
  for (const auto& [request, key] : pending) request->Harvest(key, read);
}

bool RequestChannel::Written(RequestId id) const {
  const SocketRequest* request = open_.value(id);
  return request && request->Written();
}

void RequestChannel::Abandon(RequestId id) {
  if (SocketRequest* request = open_.value(id)) request->Abandon();
}

ReplyReader NoReply() {
  return [](const QList<QByteArray>&) { return true; };
}

ReplyReader OneLine() {
  return [](const QList<QByteArray>& lines) { return lines.size() >= 1; };
}

ReplyReader JoinReply() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    if (lines[0].isEmpty()) throw std::runtime_error("empty status line");
    if (lines[0].front() != 'Y') return true;
    if (lines.size() < 2) return false;
    bool number = false;
    const int count = lines[1].toInt(&number);
    if (!number) throw std::runtime_error("member count is not a number");
    return lines.size() >= 2 + std::max(count, 0);
  };
}

ReplyReader ClaimedJoinReply() {
  return [join = JoinReply()](const QList<QByteArray>& lines) {
    if (!join(lines)) return false;
    if (lines[0].front() != 'Y') return true;
    return lines.size() >= 3 + std::max(lines[1].toInt(), 0);
  };
}

ReplyReader HistoryReplyInto(std::shared_ptr<HistoryReplyReader> into) {
  return [into](const QList<QByteArray>& lines) {
    for (auto i = static_cast<qsizetype>(into->Taken()); i < lines.size(); ++i) {
      const QByteArray& line = lines[i];
      if (into->Take(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))) ==
          HistoryReplyReader::Progress::Bad) {
        throw std::runtime_error("history entry does not parse");
      }
    }
    return into->State() == HistoryReplyReader::Progress::Whole;
  };
}

LoginResult LoginResultOf(const QByteArray& status) {
  switch (
      JoinStatusOf(std::string_view(status.constData(), static_cast<std::size_t>(status.size())))) {
    case JoinStatus::Joined:
      return LoginResult::Member;
    case JoinStatus::JoinedAsModerator:
      return LoginResult::Moderator;
    case JoinStatus::Taken:
      break;
  }
  return LoginResult::Refused;
}

}  // namespace zorim
