#pragma once
// The cloud account commands: sign-in, account changes, AI help, the release list, the
// synchronisation key and logout.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/cloud/server_service.hpp"

namespace plugin::server_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::server_service::ServerService> service);

}  // namespace plugin::server_plugin
