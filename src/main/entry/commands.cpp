// The command table: every area's plugin registers its commands here, once.
#include "main/entry/run_app.hpp"
#include "plugin/system_plugin.hpp"
#include "plugin/utils_plugin.hpp"

namespace entry {

std::shared_ptr<plugin::Dispatcher> make_dispatcher() {
  auto dispatcher = std::make_shared<plugin::Dispatcher>();
  plugin::system_plugin::register_commands(*dispatcher);
  plugin::utils_plugin::register_commands(*dispatcher);
  return dispatcher;
}

}  // namespace entry
