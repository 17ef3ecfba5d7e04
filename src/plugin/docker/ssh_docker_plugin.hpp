#pragma once
// The Docker panel of an SSH terminal: ssh_docker_get_containers, ssh_docker_start_container,
// ssh_docker_stop_container, ssh_docker_delete_container and ssh_docker_get_enter_cmd.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/docker/ssh_docker_service.hpp"

namespace plugin::ssh_docker_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshDockerService> service);

}  // namespace plugin::ssh_docker_plugin
