#include "plugin/session/local_session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/local_shell_service.hpp"

namespace plugin::local_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::LocalShellService> service) {
  using namespace arg;
  using Dto = service::LocalShellSessionWithSessionDto;
  using session_support::logged;
  dispatcher.add(task("local_shell_session_add", params(record<Dto>("dto")),
                      [service](const Dto& dto) { return logged(service->local_shell_session_create(dto)); }));
  dispatcher.add(task("local_shell_session_upd", params(text("sessionId"), record<Dto>("dto")),
                      [service](const std::string& session_id, const Dto& dto) {
                        return logged(service->local_shell_session_upd(session_id, dto));
                      }));
  dispatcher.add(task("local_shell_session_find", params(text("sessionId")), [service](const std::string& session_id) {
    return logged(service->local_shell_session_find(session_id));
  }));
  dispatcher.add(task("local_shell_session_delete", params(text("id")),
                      [service](const std::string& id) { return logged(service->local_shell_session_delete(id)); }));
  dispatcher.add(task("local_shell_session_delete_batch", params(texts("ids")),
                      [service](const std::vector<std::string>& ids) {
                        return logged(service->local_shell_session_delete_batch(ids));
                      }));
  dispatcher.add(task("local_shell_session_delete_by_session_id", params(text("sessionId")),
                      [service](const std::string& session_id) {
                        return logged(service->local_shell_session_delete_by_session_id(session_id));
                      }));
}

}  // namespace plugin::local_session_plugin
