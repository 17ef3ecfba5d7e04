#pragma once
// The environment-variable commands: env_var_add, env_var_upd, env_var_del, env_var_find,
// env_var_find_by_id and env_var_match_var.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/config_service.hpp"

namespace plugin::env_var_plugin {

// env_var_match_var learns the active environment group from `config`.
void register_commands(Dispatcher& dispatcher,
                       std::shared_ptr<const service::ConfigService> config = service::ConfigService::shared());

}  // namespace plugin::env_var_plugin
