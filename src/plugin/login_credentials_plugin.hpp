#pragma once
// The login credential commands: login_credentials_list, login_credentials_add,
// login_credentials_upd, login_credentials_del, login_credentials_find_by_id.
#include "plugin/dispatcher.hpp"

namespace plugin::login_credentials_plugin {

void register_commands(Dispatcher& dispatcher);

}  // namespace plugin::login_credentials_plugin
