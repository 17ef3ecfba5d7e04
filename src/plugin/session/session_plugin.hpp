#pragma once
// The session tree's commands: session_list, session_find, session_tree, session_add, session_upd,
// session_delete.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/session_service.hpp"

namespace plugin::session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SessionService> service);

}  // namespace plugin::session_plugin
