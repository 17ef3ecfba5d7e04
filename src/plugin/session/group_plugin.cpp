#include "plugin/session/group_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/group_service.hpp"

namespace plugin::group_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::GroupService> service) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("group_list", params(optional_text("groupName"), optional_i32("type")),
                      [service](const std::optional<std::string>& name, std::optional<std::int32_t> type) {
                        return logged(service->group_list(name, type));
                      }));
  dispatcher.add(task("group_upd", params(text("id"), text("name")), [service](const std::string& id, const std::string& name) {
    return logged(service->group_upd(id, name));
  }));
  dispatcher.add(task("group_add_default_groups", params(records<service::AddDefaultGroupDto>("groups")),
                      [service](const std::vector<service::AddDefaultGroupDto>& groups) {
                        return logged(service->group_add_default_groups(groups));
                      }));
  dispatcher.add(task("group_del", params(text("id")),
                      [service](const std::string& id) { return logged(service->group_del(id)); }));
}

}  // namespace plugin::group_plugin
