#include "plugin/system/system_plugin.hpp"

#include "plugin/args.hpp"

namespace plugin::system_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SystemService> service) {
  dispatcher.add(task("system_get_platform", [service] { return service->platform(); }));
  dispatcher.add(task("system_font_list", [service] { return service->font_list(); }));
}

}  // namespace plugin::system_plugin
