#include "entity/frame/hooks.hpp"

namespace entity::hooks {

void log_after_save(const std::string& target, bool insert, const std::string& debug_form) {
  std::string line = "after_save 被触发，insert: ";
  line += insert ? "true" : "false";
  line += ", model: ";
  line += debug_form;
  utils::log::write(target, utils::log::Level::Info, line);
}

void log_after_delete(const std::string& target) {
  utils::log::write(target, utils::log::Level::Info, "after_delete 被触发");
}

}  // namespace entity::hooks
