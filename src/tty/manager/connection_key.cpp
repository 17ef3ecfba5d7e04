#include "tty/manager/connection_key.hpp"

#include <fmt/format.h>

namespace tty {

namespace {

std::string proxy_suffix(const auto& route) {
  if (auto* s = std::get_if<module::ProxySocks5>(&route)) return fmt::format(":socks5:{}:{}", s->host, s->port);
  if (auto* h = std::get_if<module::ProxyHttp>(&route)) return fmt::format(":http:{}:{}", h->host, h->port);
  return {};
}

}  // namespace

std::string encode_key_user(std::string_view user) {
  std::string out;
  for (char c : user) {
    if (c == '%' || c == '@' || c == '$' || c == ':') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string ssh_connection_key(const module::SshParam& param) {
  std::string key = fmt::format("{}@{}:{}", encode_key_user(param.username), param.ip, param.port);
  key += proxy_suffix(param.proxy_type);
  if (auto* j = std::get_if<module::ProxyJumpHost<module::Box<module::SshParam>>>(&param.proxy_type))
    key += "$" + ssh_connection_key(*j->param);
  return key;
}

std::optional<std::string> ssh_connection_key_for_request(std::string_view ip, std::uint16_t port,
                                                          const std::optional<std::string>& username,
                                                          const module::RequestProxyType& route) {
  if (!username) return std::nullopt;
  std::string key = fmt::format("{}@{}:{}", encode_key_user(*username), ip, port);
  key += proxy_suffix(route);
  if (auto* j = std::get_if<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(&route)) {
    auto hop = ssh_connection_key_for_request(j->param->ip, j->param->port, j->param->username, j->param->proxy_type);
    if (!hop) return std::nullopt;
    key += "$" + *hop;
  }
  return key;
}

std::string format_connection_key(std::string_view ip, std::uint16_t port, const module::ResolvedProxyType& route) {
  std::string key = fmt::format("{}:{}", ip, port);
  key += proxy_suffix(route);
  if (auto* j = std::get_if<module::ProxyJumpHost<module::Box<module::SshParam>>>(&route))
    key += "$" + ssh_connection_key(*j->param);
  return key;
}

}  // namespace tty
