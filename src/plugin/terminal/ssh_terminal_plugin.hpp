#pragma once
// ssh_terminal_test_connect and ssh_terminal_need_connect, and the server monitor of an SSH terminal.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/monitor/monitor_service.hpp"
#include "service/terminal/ssh_terminal_service.hpp"

namespace plugin::ssh_terminal_plugin {

// need_connect reads the managed tty::ConnectionManager.
void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshTerminalService> service);

// The monitor's commands; the summary is answered synchronously.
void register_monitor_commands(Dispatcher& dispatcher, std::shared_ptr<const service::MonitorService> monitor);

}  // namespace plugin::ssh_terminal_plugin
