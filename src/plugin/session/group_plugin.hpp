#pragma once
// The group commands: group_list, group_upd, group_add_default_groups, group_del.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/group_service.hpp"

namespace plugin::group_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::GroupService> service);

}  // namespace plugin::group_plugin
