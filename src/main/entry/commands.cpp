// The command table: every area's plugin registers its commands here, once.
#include "main/entry/run_app.hpp"
#include "plugin/config_plugin.hpp"
#include "plugin/docker_session_plugin.hpp"
#include "plugin/env_var_plugin.hpp"
#include "plugin/group_plugin.hpp"
#include "plugin/local_session_plugin.hpp"
#include "plugin/login_credentials_plugin.hpp"
#include "plugin/rdp_session_plugin.hpp"
#include "plugin/session_plugin.hpp"
#include "plugin/ssh_session_plugin.hpp"
#include "plugin/ssh_terminal_plugin.hpp"
#include "plugin/system_plugin.hpp"
#include "plugin/telnet_session_plugin.hpp"
#include "plugin/terminal_plugin.hpp"
#include "plugin/utils_plugin.hpp"
#include "service/ssh_session_service.hpp"
#include "utils/dirs.hpp"

namespace entry {

std::shared_ptr<plugin::Dispatcher> make_dispatcher(const Managers& managers, std::shared_ptr<plugin::EventSink> events) {
  auto dispatcher = std::make_shared<plugin::Dispatcher>();
  plugin::system_plugin::register_commands(*dispatcher);
  plugin::utils_plugin::register_commands(*dispatcher);
  plugin::config_plugin::register_commands(*dispatcher);
  plugin::session_plugin::register_commands(*dispatcher);
  plugin::group_plugin::register_commands(*dispatcher);
  plugin::ssh_session_plugin::register_commands(*dispatcher);
  plugin::login_credentials_plugin::register_commands(*dispatcher);
  plugin::telnet_session_plugin::register_commands(*dispatcher);
  plugin::docker_session_plugin::register_commands(*dispatcher);
  plugin::rdp_session_plugin::register_commands(*dispatcher);
  plugin::local_session_plugin::register_commands(*dispatcher);
  plugin::env_var_plugin::register_commands(*dispatcher);
  plugin::ssh_terminal_plugin::register_commands(
      *dispatcher,
      std::make_shared<service::SshTerminalService>(std::make_shared<service::SshSessionRecordSource>()));
  plugin::terminal_plugin::register_commands(
      *dispatcher, plugin::terminal_plugin::application_terminal_service(managers.shells, managers.connections,
                                                                         std::move(events), utils::dirs::resource_dir));
  return dispatcher;
}

std::shared_ptr<plugin::Dispatcher> make_dispatcher() {
  return make_dispatcher(Managers{}, std::make_shared<AppEvents>());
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

}  // namespace entry
