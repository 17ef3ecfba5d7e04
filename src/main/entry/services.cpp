#include "main/entry/services.hpp"

#include "service/session/rdp_launcher.hpp"

namespace entry {

Services::Services() : Services(service::db::Handle::published()) {}

Services::Services(service::server_service::CloudConfig cloud)
    : Services(service::db::Handle::published(), std::move(cloud)) {}

Services::Services(service::db::Handle db, service::server_service::CloudConfig cloud)
    : db(db),
      config(service::ConfigService::create(db)),
      sessions(std::make_shared<service::SessionService>(db)),
      groups(std::make_shared<service::GroupService>(db)),
      ssh_sessions(std::make_shared<service::SshSessionService>(db)),
      login_credentials(std::make_shared<service::LoginCredentialsService>(db)),
      telnet_sessions(std::make_shared<service::TelnetSessionService>(db)),
      docker_sessions(std::make_shared<service::DockerSessionService>(db)),
      rdp_sessions(std::make_shared<service::RdpSessionService>(db, std::make_shared<service::ClientRdpLauncher>())),
      local_shells(std::make_shared<service::LocalShellService>(db)),
      env_vars(std::make_shared<service::EnvVarService>(db, config)),
      history_cmds(std::make_shared<service::HistoryCmdService>(db)),
      shortcut_cmds(std::make_shared<service::ShortcutCmdService>(db)),
      ssh_terminal(std::make_shared<service::SshTerminalService>(std::make_shared<service::SshSessionRecordSource>(db))),
      system(std::make_shared<service::SystemService>()),
      utils(std::make_shared<service::UtilsService>()),
      server(std::make_shared<service::server_service::ServerService>(db, cloud, core::http::shared_driver(), config)),
      catalogue(std::make_shared<service::server_service::CommandCatalogue>(db, cloud, core::http::shared_driver())) {}

}  // namespace entry
