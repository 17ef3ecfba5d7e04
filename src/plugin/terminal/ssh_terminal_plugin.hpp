#pragma once
// ssh_terminal_test_connect and ssh_terminal_need_connect.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/terminal/ssh_terminal_service.hpp"

namespace plugin::ssh_terminal_plugin {

// need_connect reads the managed tty::ConnectionManager.
void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshTerminalService> service);

}  // namespace plugin::ssh_terminal_plugin
