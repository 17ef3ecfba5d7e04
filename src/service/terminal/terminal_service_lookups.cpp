#include "service/session/local_shell_service.hpp"
#include "service/session/ssh_session_service.hpp"
#include "service/session/telnet_session_service.hpp"
#include "service/terminal/terminal_service.hpp"

namespace service {

TerminalLookups database_terminal_lookups(const db::Handle& db, std::shared_ptr<const SshSessionService> ssh_sessions,
                                          std::shared_ptr<const TelnetSessionService> telnet_sessions,
                                          std::shared_ptr<const LocalShellService> local_shells,
                                          std::function<utils::Result<std::filesystem::path>()> resource_dir,
                                          tty::MonitorStarter monitor) {
  TerminalLookups lookups;
  lookups.ssh_records = std::make_shared<SshSessionRecordSource>(db);
  lookups.ssh_script_switches = [ssh_sessions](const std::string& session_id)
      -> utils::Result<std::optional<SshScriptSwitches>> {
    auto stored = ssh_sessions->ssh_session_get_ssh_connect_params(session_id);
    if (!stored) return std::unexpected(stored.error());
    return SshScriptSwitches{stored->init_shell_enabled, stored->monitor_enabled};
  };
  lookups.telnet_session = [telnet_sessions](const std::string& session_id) -> utils::Result<TelnetTarget> {
    auto stored = telnet_sessions->telnet_session_find(session_id);
    if (!stored) return std::unexpected(stored.error());
    return TelnetTarget{stored->ip, stored->port};
  };
  lookups.local_shell_session = [local_shells](const std::string& session_id)
      -> utils::Result<std::optional<LocalShellRecord>> {
    auto stored = local_shells->local_shell_session_find(session_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::nullopt;
    return LocalShellRecord{(*stored)->command, (*stored)->args, (*stored)->env, (*stored)->cwd};
  };
  lookups.resource_dir = std::move(resource_dir);
  lookups.monitor = std::move(monitor);
  return lookups;
}

}  // namespace service
