#include "plugin/docker/ssh_docker_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::ssh_docker_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshDockerService> service) {
  using namespace arg;
  using session_support::logged;
  using tty::ChannelToken;
  dispatcher.add(task("ssh_docker_get_containers", params(token("channelId")),
                      [service](ChannelToken id) { return logged(service->get_containers(id)); }));
  dispatcher.add(task("ssh_docker_start_container", params(token("channelId"), text("containerId")),
                      [service](ChannelToken id, const std::string& c) { return logged(service->start_container(id, c)); }));
  dispatcher.add(task("ssh_docker_stop_container", params(token("channelId"), text("containerId")),
                      [service](ChannelToken id, const std::string& c) { return logged(service->stop_container(id, c)); }));
  dispatcher.add(task("ssh_docker_delete_container", params(token("channelId"), text("containerId")),
                      [service](ChannelToken id, const std::string& c) { return logged(service->delete_container(id, c)); }));
  dispatcher.add(task("ssh_docker_get_enter_cmd", params(token("channelId"), text("containerId")),
                      [service](ChannelToken id, const std::string& c) { return logged(service->get_enter_cmd(id, c)); }));
}

}  // namespace plugin::ssh_docker_plugin
