#pragma once
// Recording and listing a session's command history.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/history/history_cmd_service.hpp"

namespace plugin::history_cmd_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::HistoryCmdService> history);

}  // namespace plugin::history_cmd_plugin
