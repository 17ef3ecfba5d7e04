#pragma once
// An SSH server's shell in a terminal tab, on a connection that is pooled (shared with the other
// tabs of the same key) or private to this tab. The shell holds the lease on that connection and
// gives its share back when the tab ends (release_connection), or when it is destroyed.
//
// The run prepares the server when the session asks for it (home directory, helper scripts, the
// monitor), opens the interactive channel (PTY "xterm-256color", optional X11, shell, the login
// script) and then moves input to the server and output to the tab until the channel closes. One
// thread waits on three things at once: the inbox, the channel's event queue and, while input is
// waiting to be sent, the channel's writability. A large paste never stops output from draining.
//
// Other areas borrow the connection: `connection()` gives the shared slot (a reconnect swaps the
// connection inside it), `open_shell_channel()` a fresh session channel on it.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/ssh/connection.hpp"
#include "core/ssh/shared_client.hpp"
#include "module/dto/ssh_param.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/monitor/sample_history.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/shell.hpp"
#include "tty/terminal/worker.hpp"

namespace tty {

inline constexpr std::string_view kSshShellTarget = "Norvik::tty::shell_manager::shell";
inline constexpr std::string_view kSshDisconnectedText = "断开连接";
inline constexpr std::string_view kChannelClosedNotice = "通道关闭";
inline constexpr std::string_view kScriptVersion = "V9";

// The helper scripts on this machine, installed on the server when the session asks for them. A
// source that could not be located carries the reason, which fails that install step.
struct ScriptSources {
  utils::Result<std::filesystem::path> init_script;
  utils::Result<std::filesystem::path> monitor_archive;
};

// Starts the server monitor once its scripts are installed: called on a thread owned by the run,
// with the remote home directory, the terminal's connection, the terminal's sample history and a
// stop token that fires when the run ends (the run then waits for it to return).
using MonitorStarter = std::function<void(const std::string& home, std::shared_ptr<core::ssh::SharedClient> connection,
                                          std::shared_ptr<monitor::SampleHistory> history, std::stop_token stop)>;

struct SshShellOptions {
  bool init_shell_enabled = false;
  bool monitor_enabled = false;
  ScriptSources scripts;
  MonitorStarter monitor;  // none installed: the monitor is not started
  // How long the run keeps reading after the exit status before it gives up on the channel's close.
  std::chrono::milliseconds exit_drain = std::chrono::seconds(2);
};

class SshShell final : public Shell {
 public:
  SshShell(module::SshParam param, ConnectionLease lease, ChannelToken token, SshShellOptions options);

  ShellKind kind() const override { return ShellKind::Ssh; }
  utils::Result<void> send(ShellMsg msg) override;
  utils::Result<void> run() override;
  void release_connection() override;

  const module::SshParam& ssh_param() const { return param_; }
  const std::string& connection_key() const { return connection_key_; }
  const ChannelToken& token() const { return token_; }
  std::shared_ptr<core::ssh::SharedClient> connection() const { return connection_; }
  // The monitor's newest samples (empty while the terminal is not monitored).
  const std::shared_ptr<monitor::SampleHistory>& samples() const { return samples_; }

  // A new session channel on the terminal's connection, nothing requested on it yet.
  utils::Result<core::ssh::SshChannel> open_shell_channel() const;

 private:
  // The remote home directory, or none (logged) when it cannot be found.
  std::optional<std::string> find_home() const;
  utils::Result<void> install_init_script(const std::string& script_dir) const;
  utils::Result<void> install_monitor_scripts(const std::string& script_dir) const;
  utils::Result<void> upload(const utils::Result<std::filesystem::path>& local, const std::string& remote_dir) const;
  utils::Result<void> serve(core::ssh::SshChannel& channel, ShellInbox& inbox) const;

  module::SshParam param_;
  std::string connection_key_;
  std::shared_ptr<core::ssh::SharedClient> connection_;
  // Only its share is touched after construction; the key and the client above are its own.
  std::mutex lease_mutex_;
  ConnectionLease lease_;
  ChannelToken token_;
  SshShellOptions options_;
  std::shared_ptr<monitor::SampleHistory> samples_ = std::make_shared<monitor::SampleHistory>();
  InputSlot input_{std::string(kSshDisconnectedText)};
};

// Logs "Starting thread for <ip>" and starts the worker; a failed run is also shown in the tab.
utils::Result<void> spawn_ssh_shell_worker(std::shared_ptr<SshShell> shell, const WorkerStarter& start = start_worker);

}  // namespace tty
