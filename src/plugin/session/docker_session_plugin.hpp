#pragma once
// The docker session records' commands: docker_session_add, docker_session_upd, docker_session_find and the three
// detail-row deletes (docker_session_delete, docker_session_delete_batch, docker_session_delete_by_session_id).
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/session/docker_session_service.hpp"

namespace plugin::docker_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::DockerSessionService> service);

}  // namespace plugin::docker_session_plugin
