#include "core/proxy/open_proxy_stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/proxy/http_connect.hpp"
#include "core/ssh/connection.hpp"

namespace core::proxy {

namespace {

Deadline stage_deadline(const std::optional<Deadline>& deadline) {
  return deadline ? *deadline : std::chrono::steady_clock::now() + kConnectLimit;
}

// Drives a negotiator over a connected socket. Replies are read with MSG_PEEK and only the bytes
// the negotiator takes are consumed, so the target protocol's first bytes stay in the socket.
template <class Negotiator>
utils::Result<void> negotiate(int fd, Negotiator& n, Deadline deadline, const std::stop_token& stop) {
  std::string cause;
  while (n.state() == Negotiator::State::Running) {
    std::string out = n.take_output();
    std::size_t sent = 0;
    while (sent < out.size()) {
      if (!wait_fd(fd, POLLOUT, deadline, stop, cause)) return utils::fail(cause);
      ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        sent += static_cast<std::size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        return utils::fail(std::strerror(errno));
      } else if (w == 0) {
        return utils::fail("the proxy accepted no bytes");
      }
    }
    if (!wait_fd(fd, POLLIN, deadline, stop, cause)) return utils::fail(cause);
    char buf[8192];
    ssize_t r = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return utils::fail(std::strerror(errno));
    }
    if (r == 0) {
      n.end_of_input();
      break;
    }
    std::size_t take = n.feed(std::string_view(buf, static_cast<std::size_t>(r)));
    if (take > 0) {
      ssize_t got = ::recv(fd, buf, take, MSG_DONTWAIT);
      if (got != static_cast<ssize_t>(take)) return utils::fail("proxy reply could not be consumed");
    }
  }
  if (n.state() == Negotiator::State::Failed) return utils::fail(n.error());
  return {};
}

}  // namespace

utils::Result<Stream> open_proxy_stream(const ProxyRoute& route, const std::string& host, std::uint16_t port,
                                        std::stop_token stop, std::optional<Deadline> deadline) {
  if (std::holds_alternative<RouteNone>(route)) {
    auto fd = connect_tcp(host, port, stage_deadline(deadline), stop);
    if (!fd) return utils::fail(fmt::format("Failed to connect to direct target {}:{}: {}", host, port, fd.error().message));
    return Stream{std::move(*fd), {}, nullptr};
  }
  if (auto* s = std::get_if<RouteSocks5>(&route)) {
    auto wrap = [&](const std::string& cause) {
      return utils::fail(
          fmt::format("Failed to connect via SOCKS5 proxy {}:{} to target {}:{}: {}", s->host, s->port, host, port, cause));
    };
    auto n = Socks5Negotiator::start(host, port, s->credentials);
    if (!n) return wrap(n.error().message);
    auto fd = connect_tcp(s->host, s->port, stage_deadline(deadline), stop);
    if (!fd) return wrap(fd.error().message);
    if (auto r = negotiate(fd->get(), *n, stage_deadline(deadline), stop); !r) return wrap(r.error().message);
    return Stream{std::move(*fd), {}, nullptr};
  }
  if (auto* h = std::get_if<RouteHttp>(&route)) {
    auto wrap = [&](const std::string& cause) {
      return utils::fail(
          fmt::format("Failed to connect via HTTP proxy {}:{} to target {}:{}: {}", h->host, h->port, host, port, cause));
    };
    auto fd = connect_tcp(h->host, h->port, stage_deadline(deadline), stop);
    if (!fd) return wrap(fd.error().message);
    HttpConnectNegotiator n(host, port, h->credentials);
    if (auto r = negotiate(fd->get(), n, stage_deadline(deadline), stop); !r) return wrap(r.error().message);
    return Stream{std::move(*fd), {}, nullptr};
  }
  const auto& jump = std::get<RouteJumpHost>(route);
  auto wrap = [&](const std::string& cause) {
    return utils::fail(fmt::format("Failed to connect via JumpHost to target {}:{}: {}", host, port, cause));
  };
  if (!jump.connection) return wrap("no jump host connection");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return wrap(std::strerror(errno));
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  auto channel = jump.connection->open_direct_tcpip(host, port, {}, stage_deadline(deadline));
  if (!channel) return wrap(channel.error().message);
  jump.connection->start_pump(std::move(*channel), std::move(ours), {}, ssh::PumpOptions{8192});
  return Stream{std::move(theirs), {}, jump.connection};
}

}  // namespace core::proxy
