#pragma once
// The values that describe one SSH connection before it is made: the resolved parameters
// (`SshParam`), the terminal size, the private key, and the request form of a jump host. Their
// JSON and debug forms are declared in ssh_param_json.hpp / proxy_type_json.hpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/dto/box.hpp"
#include "module/dto/proxy_type.hpp"
#include "module/enums.hpp"

namespace module {

// A chain of jump hosts has at most this many hops; readers and builders stop past it.
inline constexpr std::size_t kMaxJumpHops = 16;
inline constexpr std::string_view kJumpChainTooLongText = "jump host chain is longer than 16 hops";

struct TtySize {
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TtySize&) const = default;
};

// One private key as the user supplied it: the key text and its optional passphrase.
struct PrivateKey {
  std::string context;
  std::optional<std::string> passphrase;
  bool operator==(const PrivateKey&) const = default;
};

struct SshParam;
struct JumpHostParam;

// The resolved form (inside SshParam): the jump host's own parameters.
using ResolvedProxyType = BasicProxyType<Box<SshParam>>;
// The request form (inside connect requests): the jump host's own connect values.
using RequestProxyType = BasicProxyType<Box<JumpHostParam>>;

struct SshParam {
  std::string channel_id;
  TtySize tty_size;
  std::string username;
  std::optional<std::string> pwd;
  std::optional<PrivateKey> private_key;
  AuthType auth_type = AuthType::Pwd;
  ResolvedProxyType proxy_type;
  std::string ip;
  std::uint16_t port = 22;
  std::optional<std::uint32_t> keepalive_interval;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::string> login_shell;
  std::optional<bool> x11;
  bool reuse_session = true;
  bool operator==(const SshParam&) const = default;
};

struct JumpHostParam {
  std::string channel_id;
  std::string session_id;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;  // encrypted, as stored
  std::optional<std::string> passphrase;
  RequestProxyType proxy_type;
  bool operator==(const JumpHostParam&) const = default;
};

// Number of jump hosts below `param` (0 for a direct route).
template <class Jump>
std::size_t jump_depth(const BasicProxyType<Jump>& route) {
  std::size_t depth = 0;
  const BasicProxyType<Jump>* at = &route;
  while (auto* jump = std::get_if<ProxyJumpHost<Jump>>(at)) {
    ++depth;
    at = &jump->param->proxy_type;
  }
  return depth;
}

}  // namespace module
