#pragma once
// Commands about the machine: system_get_platform, system_font_list.
#include "plugin/dispatcher.hpp"
#include "service/system/system_service.hpp"

#include <memory>

namespace plugin::system_plugin {

void register_commands(Dispatcher& dispatcher,
                       std::shared_ptr<const service::SystemService> service = std::make_shared<service::SystemService>());

}  // namespace plugin::system_plugin
