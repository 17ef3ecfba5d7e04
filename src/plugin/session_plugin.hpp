#pragma once
// The session tree's commands: session_list, session_find, session_tree, session_add, session_upd,
// session_delete.
#include "plugin/dispatcher.hpp"

namespace plugin::session_plugin {

void register_commands(Dispatcher& dispatcher);

}  // namespace plugin::session_plugin
