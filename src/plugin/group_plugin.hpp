#pragma once
// The group commands: group_list, group_upd, group_add_default_groups, group_del.
#include "plugin/dispatcher.hpp"

namespace plugin::group_plugin {

void register_commands(Dispatcher& dispatcher);

}  // namespace plugin::group_plugin
