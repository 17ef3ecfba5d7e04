#include "plugin/session/docker_session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/docker_session_service.hpp"

namespace plugin::docker_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::DockerSessionService> service) {
  using namespace arg;
  using session_support::logged;
  using service::DockerSessionDto;
  dispatcher.add(task("docker_session_add", params(record<DockerSessionDto>("dto")),
                      [service](const DockerSessionDto& dto) { return logged(service->docker_session_add(dto)); }));
  dispatcher.add(task("docker_session_upd", params(text("sessionId"), record<DockerSessionDto>("dto")),
                      [service](const std::string& session_id, const DockerSessionDto& dto) {
                        return logged(service->docker_session_upd(session_id, dto));
                      }));
  dispatcher.add(task("docker_session_find", params(text("sessionId")), [service](const std::string& session_id) {
    return logged(service->docker_session_find(session_id));
  }));
  dispatcher.add(task("docker_session_delete", params(text("id")),
                      [service](const std::string& id) { return logged(service->docker_session_delete(id)); }));
  dispatcher.add(task("docker_session_delete_batch", params(texts("ids")), [service](const std::vector<std::string>& ids) {
    return logged(service->docker_session_delete_batch(ids));
  }));
  dispatcher.add(task("docker_session_delete_by_session_id", params(text("sessionId")),
                      [service](const std::string& session_id) {
                        return logged(service->docker_session_delete_by_session_id(session_id));
                      }));
}

}  // namespace plugin::docker_session_plugin
