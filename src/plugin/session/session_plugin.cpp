#include "plugin/session/session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/session_service.hpp"

namespace plugin::session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SessionService> service) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("session_list", params(record<service::FindSessionDto>("dto")),
                      [service](const service::FindSessionDto& filter) { return logged(service->session_list(filter)); }));
  dispatcher.add(task("session_find", params(text("id")),
                      [service](const std::string& id) { return logged(service->session_find(id)); }));
  dispatcher.add(task("session_tree", params(i32("type")), [service](std::int32_t type) -> utils::Result<Json> {
    auto tree = logged(service->session_tree(type));
    if (!tree) return std::unexpected(std::move(tree.error()));
    return service::session_tree_to_json(*tree);
  }));
  dispatcher.add(task("session_add", params(record<service::SessionDto>("sessionDto")),
                      [service](const service::SessionDto& dto) { return logged(service->session_add(dto)); }));
  dispatcher.add(task("session_upd", params(text("id"), record<service::SessionDto>("sessionDto")),
                      [service](const std::string& id, const service::SessionDto& dto) {
                        return logged(service->session_upd(id, dto));
                      }));
  dispatcher.add(task("session_delete", params(text("id")),
                      [service](const std::string& id) { return logged(service->session_delete(id)); }));
}

}  // namespace plugin::session_plugin
