#pragma once
// The Docker Engine commands: docker_open, docker_close, docker_ping and the container, image,
// network and volume commands. Each reads its arguments, then runs the service's coroutine on a
// strand of the runtime and answers when it ends; a failure is logged on "app" first.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/docker/docker_service.hpp"

namespace plugin::docker_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::DockerService> service);

}  // namespace plugin::docker_plugin
