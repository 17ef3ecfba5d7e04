#include "plugin/env/env_var_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::env_var_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::EnvVarService> service) {
  using namespace arg;
  using service::EnvVarDto;
  using session_support::logged;
  dispatcher.add(task("env_var_add", params(record<EnvVarDto>("dto")),
                      [service](const EnvVarDto& dto) { return logged(service->env_var_add(dto)); }));
  dispatcher.add(task("env_var_upd", params(text("id"), record<EnvVarDto>("dto")),
                      [service](const std::string& id, const EnvVarDto& dto) {
                        return logged(service->env_var_upd(id, dto));
                      }));
  dispatcher.add(task("env_var_del", params(text("id")),
                      [service](const std::string& id) { return logged(service->env_var_del(id)); }));
  dispatcher.add(task("env_var_find", params(optional_text("groupId"), optional_text("name")),
                      [service](const std::optional<std::string>& group_id, const std::optional<std::string>& name) {
                        return logged(service->env_var_find(group_id, name));
                      }));
  dispatcher.add(task("env_var_find_by_id", params(text("id")),
                      [service](const std::string& id) { return logged(service->env_var_find_by_id(id)); }));
  dispatcher.add(task("env_var_match_var", params(texts("vars")), [service](const std::vector<std::string>& vars) {
    return logged(service->env_var_match_var(vars));
  }));
}

}  // namespace plugin::env_var_plugin
