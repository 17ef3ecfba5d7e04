#pragma once
// The telnet session records' commands: telnet_session_add, telnet_session_upd, telnet_session_find and the three
// detail-row deletes (telnet_session_delete, telnet_session_delete_batch, telnet_session_delete_by_session_id).
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/telnet_session_service.hpp"

namespace plugin::telnet_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::TelnetSessionService> service);

}  // namespace plugin::telnet_session_plugin
