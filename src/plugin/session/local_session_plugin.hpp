#pragma once
// The local-shell session records' commands: local_shell_session_add, local_shell_session_upd,
// local_shell_session_find, local_shell_session_delete (by row id), local_shell_session_delete_batch
// and local_shell_session_delete_by_session_id.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/local_shell_service.hpp"

namespace plugin::local_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::LocalShellService> service);

}  // namespace plugin::local_session_plugin
