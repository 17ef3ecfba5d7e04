#pragma once
// The transport chain: one call gives a connected fd to the target, directly, through a SOCKS5 or
// HTTP CONNECT proxy, or through a jump host's direct-tcpip channel. Nothing is kept between
// calls; on failure everything opened on the way is closed.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/proxy/direct.hpp"
#include "core/proxy/socks5.hpp"
#include "core/proxy/stream.hpp"
#include "utils/error.hpp"

namespace core::ssh {
class SshConnection;
}

namespace core::proxy {

struct RouteNone {};
struct RouteSocks5 {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;
};
struct RouteHttp {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;
};
// The jump host's live, authenticated connection; the returned stream keeps it alive.
struct RouteJumpHost {
  std::shared_ptr<ssh::SshConnection> connection;
};
using ProxyRoute = std::variant<RouteNone, RouteSocks5, RouteHttp, RouteJumpHost>;

// Each stage (TCP connect, proxy exchange, jump channel open) has 15 s, or until `deadline` when
// one is given. Failure texts:
//   "Failed to connect to direct target {host}:{port}: {cause}"
//   "Failed to connect via SOCKS5 proxy {ph}:{pp} to target {host}:{port}: {cause}"
//   "Failed to connect via HTTP proxy {ph}:{pp} to target {host}:{port}: {cause}"
//   "Failed to connect via JumpHost to target {host}:{port}: {cause}"
utils::Result<Stream> open_proxy_stream(const ProxyRoute& route, const std::string& host, std::uint16_t port,
                                        std::stop_token stop = {}, std::optional<Deadline> deadline = std::nullopt);

}  // namespace core::proxy
