// StoreGate.cpp: tickets out to the host, replies posted back.
#include "StoreGate.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace zorim {

// What the host's calls hold on to: the gate, for as long as it is there.
struct StoreGate::Link {
  std::mutex mutex;
  StoreGate* gate;
};

StoreGate::StoreGate(boost::asio::io_context& io, Host host)
    : io_(io), host_(std::move(host)), link_(std::make_shared<Link>()) {
  link_->gate = this;
}

StoreGate::~StoreGate() {
  std::lock_guard lock(link_->mutex);
  link_->gate = nullptr;
}

void StoreGate::Ask(std::string line, std::uint32_t peer, Done done) {
  const std::uint64_t ticket = nextTicket_++;
  waiting_.emplace(ticket, std::move(done));
  host_(std::move(line), peer, [link = link_, ticket](std::optional<std::string> reply) {
    std::lock_guard lock(link->mutex);
    if (!link->gate) return;
    // The gate is used on the io_context's thread alone, and outlives what is posted there
    // while it runs: a handler still queued when the gate ends is destroyed unrun.
    boost::asio::post(link->gate->io_, [link, ticket, reply = std::move(reply)]() mutable {
      StoreGate* gate;
      {
        std::lock_guard lock(link->mutex);
        gate = link->gate;
      }
      if (gate) gate->Arrived(ticket, std::move(reply));
    });
  });
}

boost::asio::awaitable<std::optional<std::string>> StoreGate::Ask(std::string line,
                                                                  std::uint32_t peer) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::optional<std::string>)>(
      [this](auto handler, std::string line, std::uint32_t peer) {
        Ask(std::move(line), peer,
            [handler = std::make_shared<decltype(handler)>(std::move(handler))](
                std::optional<std::string> reply) mutable { (*handler)(std::move(reply)); });
      },
      boost::asio::use_awaitable, std::move(line), peer);
}

void StoreGate::Arrived(std::uint64_t ticket, std::optional<std::string> reply) {
  const auto found = waiting_.find(ticket);
  if (found == waiting_.end()) return;
  Done done = std::move(found->second);
  waiting_.erase(found);
  if (done) done(std::move(reply));
}

}  // namespace zorim
