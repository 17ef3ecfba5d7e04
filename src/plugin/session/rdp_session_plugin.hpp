#pragma once
// The RDP session records' commands: rdp_session_add, rdp_session_upd, rdp_session_find,
// rdp_session_run and the three detail-row deletes (rdp_session_delete, rdp_session_delete_batch,
// rdp_session_delete_by_session_id).
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/rdp_session_service.hpp"

namespace plugin::rdp_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::RdpSessionService> service);

}  // namespace plugin::rdp_session_plugin
