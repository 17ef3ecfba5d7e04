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
#include "plugin/system_plugin.hpp"
#include "plugin/telnet_session_plugin.hpp"
#include "plugin/utils_plugin.hpp"

namespace entry {

std::shared_ptr<plugin::Dispatcher> make_dispatcher() {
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
  return dispatcher;
}

}  // namespace entry
