// The command table: every area's plugin registers its commands here, once.
#include "main/entry/run_app.hpp"

#include "build_settings.hpp"
#include "plugin/config/config_plugin.hpp"
#include "plugin/docker/docker_plugin.hpp"
#include "plugin/session/docker_session_plugin.hpp"
#include "plugin/env/env_var_plugin.hpp"
#include "plugin/event_emitter.hpp"
#include "plugin/session/group_plugin.hpp"
#include "plugin/history/history_cmd_plugin.hpp"
#include "plugin/history/shortcut_cmd_plugin.hpp"
#include "plugin/session/local_session_plugin.hpp"
#include "plugin/forward/port_forwarding_plugin.hpp"
#include "plugin/session/login_credentials_plugin.hpp"
#include "plugin/monitor/monitor_plugin.hpp"
#include "plugin/session/rdp_session_plugin.hpp"
#include "plugin/cloud/server_plugin.hpp"
#include "plugin/session/session_plugin.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "plugin/docker/ssh_docker_plugin.hpp"
#include "plugin/session/ssh_session_plugin.hpp"
#include "plugin/sync/sync_plugin.hpp"
#include "plugin/terminal/ssh_terminal_plugin.hpp"
#include "plugin/system/system_plugin.hpp"
#include "plugin/session/telnet_session_plugin.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "plugin/system/utils_plugin.hpp"
#include "service/cloud/sync_key.hpp"
#include "shell/opener.hpp"
#include "utils/dirs.hpp"
#include "utils/time/datetime.hpp"

namespace entry {

namespace {

// Local copies of remote files open in the desktop's default program for their type, through
// GIO; a copy is handed over as a file, never run.
class DesktopOpener final : public service::system::Opener {
 public:
  utils::Result<void> open(const std::string& path) override { return opener_.open(path); }

 private:
  shell::Opener opener_;
};

}  // namespace

std::shared_ptr<plugin::Dispatcher> make_dispatcher(const Managers& managers, const Services& services,
                                                    std::shared_ptr<plugin::EventSink> events, plugin::WorkerPool& pool) {
  auto dispatcher = std::make_shared<plugin::Dispatcher>(pool);
  plugin::system_plugin::register_commands(*dispatcher, services.system);
  plugin::utils_plugin::register_commands(*dispatcher, services.utils);
  plugin::config_plugin::register_commands(*dispatcher, services.config);
  plugin::session_plugin::register_commands(*dispatcher, services.sessions);
  plugin::group_plugin::register_commands(*dispatcher, services.groups);
  plugin::ssh_session_plugin::register_commands(*dispatcher, services.ssh_sessions);
  plugin::login_credentials_plugin::register_commands(*dispatcher, services.login_credentials);
  plugin::telnet_session_plugin::register_commands(*dispatcher, services.telnet_sessions);
  plugin::docker_session_plugin::register_commands(*dispatcher, services.docker_sessions);
  plugin::rdp_session_plugin::register_commands(*dispatcher, services.rdp_sessions);
  plugin::local_session_plugin::register_commands(*dispatcher, services.local_shells);
  plugin::env_var_plugin::register_commands(*dispatcher, services.env_vars);
  plugin::port_forwarding_plugin::register_commands(
      *dispatcher, std::make_shared<service::PortForwardingService>(services.db, managers.shells));
  plugin::docker_plugin::register_commands(
      *dispatcher, std::make_shared<service::DockerService>(
                       managers.connections, std::make_shared<service::SshSessionRecordSource>(services.db)));
  plugin::ssh_docker_plugin::register_commands(*dispatcher,
                                               std::make_shared<service::SshDockerService>(managers.shells));
  plugin::history_cmd_plugin::register_commands(*dispatcher, services.history_cmds);
  plugin::server_plugin::register_commands(*dispatcher, services.server);
  plugin::sync_plugin::register_commands(
      *dispatcher, std::make_shared<service::SyncDataService>(
                       services.db, services.config, [db = services.db] { return service::server_service::read_sync_key(db); },
                       plugin::event_emitter(events), utils::time::system_clock(), services.server->driver(),
                       services.server->cloud(), build_settings::kWebdavDefaultEndpoint));
  plugin::shortcut_cmd_plugin::register_commands(*dispatcher, services.shortcut_cmds,
                                                 std::make_shared<service::SearchService>(services.db, managers.shells));
  plugin::ssh_terminal_plugin::register_commands(*dispatcher, services.ssh_terminal);
  plugin::monitor_plugin::register_commands(
      *dispatcher, std::make_shared<service::MonitorService>(managers.shells, services.history_cmds));
  auto sftp_events = plugin::event_emitter(events);
  plugin::terminal_plugin::register_commands(
      *dispatcher, plugin::terminal_plugin::application_terminal_service(
                       managers.shells, managers.connections, std::move(events),
                       service::database_terminal_lookups(services.db, services.ssh_sessions, services.telnet_sessions,
                                                          services.local_shells, utils::dirs::resource_dir)));
  plugin::sftp_plugin::register_commands(
      *dispatcher,
      std::make_shared<service::SftpService>(
          services.db, managers.sftp, std::make_shared<service::SshSessionRecordSource>(services.db), sftp_events,
          std::make_shared<DesktopOpener>()),
      std::make_shared<service::SftpTransferService>(managers.sftp));
  return dispatcher;
}

std::shared_ptr<plugin::Dispatcher> make_dispatcher(const Managers& managers, const Services& services,
                                                    std::shared_ptr<plugin::EventSink> events) {
  return make_dispatcher(managers, services, std::move(events), plugin::command_pool());
}

std::shared_ptr<plugin::Dispatcher> make_dispatcher() {
  return make_dispatcher(Managers{}, Services(), std::make_shared<AppEvents>());
}

void AppEvents::attach(shell::App& app) {
  std::unique_lock lock(mutex_);
  app_ = &app;
}

void AppEvents::detach() {
  // Waits for every emit in progress, so none reaches the application after this returns.
  std::unique_lock lock(mutex_);
  app_ = nullptr;
}

void AppEvents::emit(const std::string& name, nlohmann::ordered_json payload) {
  // The application's own sink only serialises and queues, so holding the lock across it never
  // holds up a detach for long.
  std::shared_lock lock(mutex_);
  if (app_ != nullptr) app_->events().emit(name, std::move(payload));
}

void AppEvents::emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) {
  {
    std::shared_lock lock(mutex_);
    if (app_ != nullptr) return app_->events().emit_paced(name, std::move(payload), std::move(consumed));
  }
  if (consumed) consumed();
}

}  // namespace entry
