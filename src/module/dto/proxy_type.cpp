#include "module/dto/proxy_type.hpp"

namespace module {
namespace {

// Stored codes: these are not the variant positions.
constexpr std::int32_t kCodeDirect = 0;
constexpr std::int32_t kCodeHttp = 1;
constexpr std::int32_t kCodeSocks5 = 2;
constexpr std::int32_t kCodeJumpHost = 3;

std::uint16_t low_16_bits(std::optional<std::int64_t> port) {
  return port ? static_cast<std::uint16_t>(static_cast<std::uint64_t>(*port) & 0xFFFF) : 0;
}

std::optional<ProxyAuth> auth_of(const std::optional<std::string>& user, const std::optional<std::string>& pwd) {
  if (!user || !pwd) return std::nullopt;
  return ProxyAuth{*user, *pwd};
}

template <class Server>
Server server_of(const std::optional<std::string>& host, std::optional<std::int64_t> port,
                 const std::optional<std::string>& user, const std::optional<std::string>& pwd) {
  return Server{host.value_or(std::string()), low_16_bits(port), auth_of(user, pwd)};
}

void put_auth(const std::optional<ProxyAuth>& auth, ProxyColumns& columns) {
  if (!auth) return;
  columns.proxy_username = auth->username;
  columns.proxy_pwd = auth->password;
}

}  // namespace

utils::Result<StoredProxyType> proxy_type_from_i32(std::int64_t code, const std::optional<std::string>& http_proxy_host,
                                                   std::optional<std::int64_t> http_proxy_port,
                                                   const std::optional<std::string>& socket_proxy_host,
                                                   std::optional<std::int64_t> socket_proxy_port,
                                                   const std::optional<std::string>& jump_host_id,
                                                   const std::optional<std::string>& proxy_username,
                                                   const std::optional<std::string>& proxy_pwd) {
  switch (code) {
    case kCodeDirect: return StoredProxyType(ProxyNone{});
    case kCodeHttp:
      return StoredProxyType(server_of<ProxyHttp>(http_proxy_host, http_proxy_port, proxy_username, proxy_pwd));
    case kCodeSocks5:
      return StoredProxyType(server_of<ProxySocks5>(socket_proxy_host, socket_proxy_port, proxy_username, proxy_pwd));
    case kCodeJumpHost:
      if (!jump_host_id) return StoredProxyType(ProxyNone{});
      return StoredProxyType(ProxyJumpHost<JumpHostIdParam>{JumpHostIdParam{*jump_host_id}});
    default: return utils::fail("Invalid ProxyType value");
  }
}

ProxyColumns proxy_type_to_columns(const StoredProxyType& proxy) {
  ProxyColumns columns;
  if (std::get_if<ProxyNone>(&proxy)) {
    columns.proxy_type = kCodeDirect;
  } else if (const auto* http = std::get_if<ProxyHttp>(&proxy)) {
    columns.proxy_type = kCodeHttp;
    columns.http_proxy_host = http->host;
    columns.http_proxy_port = http->port;
    put_auth(http->auth, columns);
  } else if (const auto* socks = std::get_if<ProxySocks5>(&proxy)) {
    columns.proxy_type = kCodeSocks5;
    columns.socket_proxy_host = socks->host;
    columns.socket_proxy_port = socks->port;
    put_auth(socks->auth, columns);
  } else if (const auto* jump = std::get_if<ProxyJumpHost<JumpHostIdParam>>(&proxy)) {
    columns.proxy_type = kCodeJumpHost;
    columns.jump_host_id = jump->param.jump_host_id;
  }
  return columns;
}

}  // namespace module
