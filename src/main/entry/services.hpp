#pragma once
// The application's services, built once over one database handle; every plugin takes its service
// from here. A test builds the same set over a database of its own.
#include <memory>

#include "service/config/config_service.hpp"
#include "service/db/handle.hpp"
#include "service/session/docker_session_service.hpp"
#include "service/env/env_var_service.hpp"
#include "service/session/group_service.hpp"
#include "service/history/history_cmd_service.hpp"
#include "service/session/local_shell_service.hpp"
#include "service/session/login_credentials_service.hpp"
#include "service/session/rdp_session_service.hpp"
#include "service/cloud/command_catalogue.hpp"
#include "service/cloud/server_service.hpp"
#include "service/session/session_service.hpp"
#include "service/history/shortcut_cmd_service.hpp"
#include "service/session/ssh_session_service.hpp"
#include "service/terminal/ssh_terminal_service.hpp"
#include "service/system/system_service.hpp"
#include "service/session/telnet_session_service.hpp"
#include "service/system/utils_service.hpp"

namespace entry {

struct Services {
  // The application's: over the database start-up publishes.
  Services();
  explicit Services(service::db::Handle db, service::server_service::CloudConfig cloud = {});
  explicit Services(service::server_service::CloudConfig cloud);

  service::db::Handle db;
  std::shared_ptr<service::ConfigService> config;
  std::shared_ptr<service::SessionService> sessions;
  std::shared_ptr<service::GroupService> groups;
  std::shared_ptr<service::SshSessionService> ssh_sessions;
  std::shared_ptr<service::LoginCredentialsService> login_credentials;
  std::shared_ptr<service::TelnetSessionService> telnet_sessions;
  std::shared_ptr<service::DockerSessionService> docker_sessions;
  std::shared_ptr<service::RdpSessionService> rdp_sessions;
  std::shared_ptr<service::LocalShellService> local_shells;
  std::shared_ptr<service::EnvVarService> env_vars;
  std::shared_ptr<service::HistoryCmdService> history_cmds;
  std::shared_ptr<service::ShortcutCmdService> shortcut_cmds;
  std::shared_ptr<service::SshTerminalService> ssh_terminal;
  std::shared_ptr<service::SystemService> system;
  std::shared_ptr<service::UtilsService> utils;
  std::shared_ptr<service::server_service::ServerService> server;
  std::shared_ptr<service::server_service::CommandCatalogue> catalogue;
};

}  // namespace entry
