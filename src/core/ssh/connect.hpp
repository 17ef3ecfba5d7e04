#pragma once
// One SSH connection from one set of parameters: route (directly, SOCKS5, HTTP CONNECT or a chain of
// jump hosts, each connected by this same function), handshake, host-key check and authentication.
// The result is an authenticated connection run by its own actor (connection.hpp).
//
//   auto conn = core::ssh::connect_ssh(param, /*tune_for_sftp=*/false, stop);
//   if (!conn) return std::unexpected(conn.error());   // the text the UI shows
//
// Limits: 15 s per transport stage, 30 s for handshake plus authentication of each hop.
// A stop ends it at once; without one, the calling thread's (utils::current_stop()) does.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/ssh/connection.hpp"
#include "module/dto/ssh_param.hpp"
#include "utils/error.hpp"

namespace core::ssh {

inline constexpr std::chrono::seconds kHandshakeLimit{30};
inline constexpr std::string_view kAuthFailedText = "验证失败：用户名或密码错误";
inline constexpr std::string_view kHandshakeTimeoutText = "SSH handshake and authentication timed out";
// Keyboard-interactive answers at most this many information requests.
inline constexpr int kMaxKbdintRounds = 32;

// Address literals of private and local networks (10/8, 127/8, 172.16/12, 192.168/16, and IPv6
// whose first group is exactly fe80, fc00 or fd00, or ::1). Host names are never resolved.
bool is_intranet_host(std::string_view ip);

// The client settings a connection gets from its profile.
struct ClientProfile {
  std::uint32_t window = 0;  // 0: libssh's own
  std::uint32_t max_packet = 32768;
  std::size_t channel_buffer = 100;
  std::optional<std::chrono::milliseconds> keepalive_interval;
  unsigned keepalive_max = 5;
  std::string compression = "none";
};
// The terminal profile (tune_for_sftp false) or the file-transfer profile, with the parameters'
// keepalive overrides applied. libssh 0.10 has no setting for the maximum packet size (it stays
// 32768) or the group-exchange sizes (2048/2048/8192 are built in), and it tops every channel's
// window up to 1,280,000 bytes on its own, so a window below that (the 1 MiB of a remote file
// transfer) cannot be held; `max_packet` is kept for the record only, and only a larger `window`
// takes effect (see ChannelOptions).
ClientProfile client_profile(const module::SshParam& param, bool tune_for_sftp, bool intranet);

utils::Result<std::shared_ptr<SshConnection>> connect_ssh(const module::SshParam& param, bool tune_for_sftp,
                                                          std::stop_token stop = {});
// The terminal profile (Telnet's jump host).
utils::Result<std::shared_ptr<SshConnection>> connect_ssh(const module::SshParam& param);

// The same as a task on the runtime.
std::future<utils::Result<std::shared_ptr<SshConnection>>> connect_boxed(const module::SshParam& param,
                                                                         bool tune_for_sftp,
                                                                         std::stop_token stop = {});

// Text after "验证失败：" for a key that libssh cannot import.
std::string describe_key_failure(std::string_view key_text, bool has_passphrase);

}  // namespace core::ssh
