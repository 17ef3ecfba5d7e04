#pragma once
// The telnet session records' commands: telnet_session_add, telnet_session_upd, telnet_session_find and the three
// detail-row deletes (telnet_session_delete, telnet_session_delete_batch, telnet_session_delete_by_session_id).
#include "plugin/dispatcher.hpp"

namespace plugin::telnet_session_plugin {

void register_commands(Dispatcher& dispatcher);

}  // namespace plugin::telnet_session_plugin
