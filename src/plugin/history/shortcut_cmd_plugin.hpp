#pragma once
// The shortcut-command commands, and the completion asked for while typing (shortcut_cmd_find_).
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/history/search_service.hpp"
#include "service/history/shortcut_cmd_service.hpp"

namespace plugin::shortcut_cmd_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::ShortcutCmdService> shortcuts,
                       std::shared_ptr<const service::SearchService> search);

}  // namespace plugin::shortcut_cmd_plugin
