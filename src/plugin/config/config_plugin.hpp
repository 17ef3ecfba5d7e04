#pragma once
// The 23 settings commands: terminal, hotkeys, highlight rules, command prompt, application,
// log path, synchronisation settings, active environment group and synchronisation targets.
// Each reads its arguments, calls the settings service once, and on a service failure writes one
// Error record on "app" holding the failure's text before rejecting the call with that text.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/config/config_service.hpp"

namespace plugin::config_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::ConfigService> service);

}  // namespace plugin::config_plugin
