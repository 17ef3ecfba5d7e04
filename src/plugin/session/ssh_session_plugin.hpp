#pragma once
// The SSH session commands: ssh_session_add, ssh_session_upd, ssh_session_get_ssh_connect_params,
// ssh_session_encrypt, ssh_session_decrypt, ssh_change_pwd, ssh_session_find,
// ssh_session_get_port_forward_list.
#include "plugin/dispatcher.hpp"
#include "service/session/ssh_session_service.hpp"

namespace plugin::ssh_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshSessionService> service);

}  // namespace plugin::ssh_session_plugin
