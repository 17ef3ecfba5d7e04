#pragma once
// The environment-variable commands: env_var_add, env_var_upd, env_var_del, env_var_find,
// env_var_find_by_id and env_var_match_var.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/env/env_var_service.hpp"

namespace plugin::env_var_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::EnvVarService> service);

}  // namespace plugin::env_var_plugin
