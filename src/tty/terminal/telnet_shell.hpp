#pragma once
// A Telnet server in a terminal tab. The run opens a TCP stream to the server (directly, through a
// SOCKS5 or HTTP CONNECT proxy, or through a private SSH connection to a jump host), then serves
// one io_context on the worker thread: socket reads, the inbox and the writes, one at a time, so
// the protocol state needs no lock. Everything the user must see, failures included, reaches the
// tab as terminal text ("\r\n[Telnet] …\r\n").
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "module/dto/ssh_param.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/shell.hpp"
#include "utils/error.hpp"

namespace tty {

inline constexpr std::string_view kTelnetShellTarget = "Norvik::tty::telnet::telnet_shell";
inline constexpr std::string_view kTelnetDisconnectedText = "连接已断开";
inline constexpr std::chrono::seconds kTelnetConnectTimeout{30};

struct TelnetTerminalConfig {
  std::string host;
  std::uint16_t port = 0;
  // The route as the request gave it; of a jump host only its saved session's id is used.
  module::RequestProxyType proxy;
  std::chrono::milliseconds connect_timeout = kTelnetConnectTimeout;
  module::TtySize tty_size;
};

// The SSH parameters of a jump host from its saved session, by session id.
using JumpHostParamsBuilder = std::function<utils::Result<module::SshParam>(const std::string& session_id)>;

// Input of one message as it goes to the server: every LF becomes CR LF (a message that is exactly
// one CR, the Enter key, stays one CR; other CRs are copied unchanged), then each 255 is doubled.
std::string telnet_outgoing_bytes(std::string_view input);

class TelnetRemoteShell final : public Shell {
 public:
  // Logs the creation line (host, port, rows, cols; never proxy credentials).
  TelnetRemoteShell(TelnetTerminalConfig config, ChannelToken token, JumpHostParamsBuilder jump_host_params);

  ShellKind kind() const override { return ShellKind::Telnet; }
  utils::Result<void> send(ShellMsg msg) override;
  utils::Result<void> run() override;

  const TelnetTerminalConfig& config() const { return config_; }
  const ChannelToken& token() const { return token_; }

 private:
  // "Telnet 服务消息: …" in the log and "\r\n[Telnet] …\r\n" in the tab.
  void service_message(const std::string& msg) const;

  TelnetTerminalConfig config_;
  ChannelToken token_;
  JumpHostParamsBuilder jump_host_params_;
  InputSlot input_{std::string(kTelnetDisconnectedText)};
};

}  // namespace tty
