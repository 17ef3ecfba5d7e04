#pragma once
// The server monitor of an SSH terminal: the ssh_terminal_get_* resource, process, login and traffic
// commands, killing a process, and reading the remote shell history into the local one.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/monitor/monitor_service.hpp"

namespace plugin::monitor_plugin {

// The summary is answered synchronously; everything else runs on the command pool.
void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::MonitorService> monitor);

}  // namespace plugin::monitor_plugin
