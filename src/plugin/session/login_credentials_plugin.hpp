#pragma once
// The login credential commands: login_credentials_list, login_credentials_add,
// login_credentials_upd, login_credentials_del, login_credentials_find_by_id.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/login_credentials_service.hpp"

namespace plugin::login_credentials_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::LoginCredentialsService> service);

}  // namespace plugin::login_credentials_plugin
