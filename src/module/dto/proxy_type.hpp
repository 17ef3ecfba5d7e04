#pragma once
// How a connection reaches its target: directly, through SOCKS5, through HTTP CONNECT, or through a
// jump host. One shape for every form; only the jump-host payload differs between them (the stored
// form carries the jump host's session id).
//
// In the session tables the same value lives in eight flat columns whose code order (0 direct,
// 1 HTTP, 2 SOCKS5, 3 jump host) is not the variant order; the converters map by meaning.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "utils/error.hpp"

namespace module {

struct ProxyAuth {
  std::string username;
  std::string password;
  bool operator==(const ProxyAuth&) const = default;
};

struct ProxyNone {
  bool operator==(const ProxyNone&) const = default;
};

struct ProxySocks5 {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyAuth> auth = std::nullopt;
  bool operator==(const ProxySocks5&) const = default;
};

struct ProxyHttp {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ProxyAuth> auth = std::nullopt;
  bool operator==(const ProxyHttp&) const = default;
};

template <class Jump>
struct ProxyJumpHost {
  Jump param;
  bool operator==(const ProxyJumpHost&) const = default;
};

// Variants in declared order: None, Socks5, Http, JumpHost. It is a std::variant, so std::visit,
// std::get_if and std::holds_alternative work on it directly.
template <class Jump>
struct BasicProxyType : std::variant<ProxyNone, ProxySocks5, ProxyHttp, ProxyJumpHost<Jump>> {
  using Base = std::variant<ProxyNone, ProxySocks5, ProxyHttp, ProxyJumpHost<Jump>>;
  using Base::Base;
  using Base::operator=;
  BasicProxyType() = default;

  const Base& as_variant() const { return *this; }
  Base& as_variant() { return *this; }
  friend bool operator==(const BasicProxyType& a, const BasicProxyType& b) { return a.as_variant() == b.as_variant(); }
};

// The stored-session payload: the id of another stored SSH session.
struct JumpHostIdParam {
  std::string jump_host_id;
  bool operator==(const JumpHostIdParam&) const = default;
};

using StoredProxyType = BasicProxyType<JumpHostIdParam>;

// The eight proxy columns of ssh_session, telnet_session and docker_session.
struct ProxyColumns {
  std::int32_t proxy_type = 0;
  std::optional<std::string> http_proxy_host = std::nullopt;
  std::optional<std::int32_t> http_proxy_port = std::nullopt;
  std::optional<std::string> socket_proxy_host = std::nullopt;
  std::optional<std::int32_t> socket_proxy_port = std::nullopt;
  std::optional<std::string> proxy_username = std::nullopt;
  std::optional<std::string> proxy_pwd = std::nullopt;
  std::optional<std::string> jump_host_id = std::nullopt;

  // docker_session has no proxy_username / proxy_pwd columns: the same values without those two.
  ProxyColumns without_credentials() const {
    ProxyColumns copy = *this;
    copy.proxy_username.reset();
    copy.proxy_pwd.reset();
    return copy;
  }

  bool operator==(const ProxyColumns&) const = default;
};

// The stored code and the seven nullable columns, in this order. Missing values never fail: an
// empty host, port 0, no credentials unless both user name and password are present, and a direct
// connection for a jump host without id. Ports keep their low 16 bits. Codes outside 0..3 fail
// with "Invalid ProxyType value". docker_session passes nullopt for user name and password.
utils::Result<StoredProxyType> proxy_type_from_i32(std::int64_t code, const std::optional<std::string>& http_proxy_host,
                                                   std::optional<std::int64_t> http_proxy_port,
                                                   const std::optional<std::string>& socket_proxy_host,
                                                   std::optional<std::int64_t> socket_proxy_port,
                                                   const std::optional<std::string>& jump_host_id,
                                                   const std::optional<std::string>& proxy_username,
                                                   const std::optional<std::string>& proxy_pwd);

// The inverse: the code and the columns of the variant, every other column null.
ProxyColumns proxy_type_to_columns(const StoredProxyType& proxy);

}  // namespace module
