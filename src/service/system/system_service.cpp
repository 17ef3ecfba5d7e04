/*
 * Passes the font source's list or error on to the caller, logging an error first and adding one
 * fixed name to a successful list.
 */
#include "service/system/system_service.hpp"

#include "utils/log.hpp"

namespace service {

SystemService::SystemService(std::shared_ptr<const system::FontList> fonts) : fonts_(std::move(fonts)) {}

std::string SystemService::platform() const { return "linux"; }

utils::Result<std::vector<std::string>> SystemService::font_list() const {
  auto families = fonts_->families();
  if (!families) {
    utils::log::write("app", utils::log::Level::Error, families.error().message);
    return families;
  }
  // Appended without a look at the list, so a source that has this name yields it twice.
  families->push_back("JetBrainsMono");
  return families;
}

}  // namespace service
