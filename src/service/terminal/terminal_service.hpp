#pragma once
// Opening, feeding and closing terminal tabs of every kind. An open builds the back end, registers
// it in the ShellManager under the tab's token, attaches the tab's event sink and starts its
// worker; the call answers once the worker runs (for SSH: once the connection is authenticated).
// What goes wrong after that reaches the tab as terminal text, not as a rejection.
//
// Failures are logged on "app" (the daily file) and returned with the same text, except the
// rejection "ssh session params not found", which is returned only.
//
// The stored records this needs live in other services; they are handed in as functions.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/dto/ssh_param.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "service/db/handle.hpp"
#include "service/session/ssh_record_source.hpp"
#include "service/terminal/terminal_service_dto.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/pty/pseudo_console.hpp"
#include "tty/shell_manager/event_sink.hpp"
#include "tty/shell_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "tty/terminal/worker.hpp"
#include "utils/error.hpp"

namespace service {

inline constexpr std::string_view kSshParamsNotFoundText = "ssh session params not found";
inline constexpr std::string_view kLocalShellNotFoundText = "未找到指定的Shell会话";
inline constexpr std::string_view kDockerShellMissingText = "请先打开DockerSession";

// The two script switches of a stored SSH session.
struct SshScriptSwitches {
  bool init_shell_enabled = false;
  bool monitor_enabled = false;
};

// Where a saved Telnet session points.
struct TelnetTarget {
  std::string host;
  std::uint16_t port = 0;
};

// A saved local-shell session (or a built-in shell in that form) as the local terminal reads it:
// `args` and `env` as stored JSON values.
struct LocalShellRecord {
  std::string command;
  std::optional<nlohmann::ordered_json> args;
  std::optional<nlohmann::ordered_json> env;
  std::optional<std::string> cwd;
};

struct TerminalLookups {
  // The stored SSH sessions and credentials (the SSH parameter builders read them).
  std::shared_ptr<service::ssh::SshRecordSource> ssh_records;
  // get_ssh_connect_params: the stored row's two switches; none when no row comes back.
  std::function<utils::Result<std::optional<SshScriptSwitches>>(const std::string& session_id)> ssh_script_switches;
  // get_telnet_session.
  std::function<utils::Result<TelnetTarget>(const std::string& session_id)> telnet_session;
  // get_local_shell_session (with its fall-back to the built-in shells).
  std::function<utils::Result<std::optional<LocalShellRecord>>(const std::string& session_id)> local_shell_session;
  // The desktop shell's resource directory; when it fails, the executable's directory is used.
  std::function<utils::Result<std::filesystem::path>()> resource_dir;
  // The server monitor, started by SSH terminals whose session asks for it; none: not started.
  tty::MonitorStarter monitor;
};

class SshSessionService;
class TelnetSessionService;
class LocalShellService;

// The lookups over the stored sessions of `db` (the SSH, Telnet and local-shell record services,
// the last with its fall-back to the built-in shells), with the desktop shell's resource directory
// and the monitor starter handed in.
TerminalLookups database_terminal_lookups(const db::Handle& db, std::shared_ptr<const SshSessionService> ssh_sessions,
                                          std::shared_ptr<const TelnetSessionService> telnet_sessions,
                                          std::shared_ptr<const LocalShellService> local_shells,
                                          std::function<utils::Result<std::filesystem::path>()> resource_dir,
                                          tty::MonitorStarter monitor = nullptr);

// The local-shell launch from a stored record: `args` only when an array of texts, `env` only when
// an object of texts (anything else is empty, without error); the command is never split.
tty::ProcessLaunch local_launch_from(const LocalShellRecord& record);

// The helper scripts below a base directory: base/script/com_script/V9/init.sh and
// base/script/com_script/norvik_comscript_V9.tar.gz.
tty::ScriptSources script_sources_below(const std::filesystem::path& base);

class TerminalService {
 public:
  TerminalService(std::shared_ptr<tty::ShellManager> shells, std::shared_ptr<tty::ConnectionManager> connections,
                  TerminalLookups lookups, std::shared_ptr<const tty::EventEmitter> emit,
                  tty::WorkerStarter start_worker = tty::start_worker);

  utils::Result<void> open_ssh(const module::InitSshConnectDto& request, const tty::ChannelToken& token);
  utils::Result<void> open_telnet(const InitTelnetConnectDto& request, const tty::ChannelToken& token);
  utils::Result<void> open_local(const InitConnectDto& request, const tty::ChannelToken& token);
  // A bash in a container of an open Docker connection ("请先打开DockerSession" without one).
  utils::Result<void> open_docker(const InitDockerShellConnectDto& request, const tty::ChannelToken& token);

  utils::Result<void> write(const tty::ChannelToken& token, std::vector<std::uint8_t> data);
  // Rows and columns keep their low 16 bits (70000 columns become 4464).
  utils::Result<void> resize(const tty::ChannelToken& token, const module::TtySize& size);
  void set_broadcast(bool enable);
  void close(const tty::ChannelToken& token);
  // Logout.
  void close_all();

  tty::ShellManager& shells() { return *shells_; }
  tty::ConnectionManager& connections() { return *connections_; }

 private:
  // Registers and starts `shell`; retires a terminal it replaces. On a worker that cannot start,
  // the registration and any pooled share are undone.
  utils::Result<void> install(const tty::ChannelToken& token, std::shared_ptr<tty::Shell> shell, bool ssh);
  tty::ScriptSources script_sources() const;

  std::shared_ptr<tty::ShellManager> shells_;
  std::shared_ptr<tty::ConnectionManager> connections_;
  TerminalLookups lookups_;
  std::shared_ptr<const tty::EventEmitter> emit_;
  tty::WorkerStarter start_worker_;
};

}  // namespace service
