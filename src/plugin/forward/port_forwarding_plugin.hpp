#pragma once
// The forwarding-rule commands: port_forwarding_add, _update, _delete, _update_status,
// _batch_update_status, _start_enabled_by_session_id, _find_by_id, _find_by_session_id and _list.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/forward/port_forwarding_service.hpp"

namespace plugin::port_forwarding_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::PortForwardingService> service);

}  // namespace plugin::port_forwarding_plugin
