#pragma once
// Shared by the system command tests: a private temporary directory, environment overrides that
// are undone, and the two plugins on one dispatcher.
#include "plugin/dispatcher.hpp"
#include "plugin/system/system_plugin.hpp"
#include "plugin/system/utils_plugin.hpp"
#include "support/scratch.hpp"
#include "unit/dispatch/calls.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvik_test {


// The six commands as the application registers them.
inline plugin::Dispatcher& system_dispatcher() {
  static plugin::Dispatcher dispatcher;
  static const bool registered = [] {
    plugin::system_plugin::register_commands(dispatcher);
    plugin::utils_plugin::register_commands(dispatcher);
    dispatcher.freeze();
    return true;
  }();
  (void)registered;
  return dispatcher;
}

inline plugin::Json args(std::initializer_list<std::pair<const std::string, plugin::Json>> members) {
  plugin::Json out = plugin::Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

inline std::optional<Answer> call_system(const std::string& name, const plugin::Json& arguments,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return call(system_dispatcher(), name, plugin::JsonText{arguments.dump()}, limit);
}

}  // namespace norvik_test
