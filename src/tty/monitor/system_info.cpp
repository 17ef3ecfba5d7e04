#include "tty/monitor/system_info.hpp"

namespace tty::monitor {

utils::Result<SystemInfo> parse_system_info(std::string_view document) {
  auto sample = utils::json::from_text<SystemInfo>(document);
  if (!sample) return utils::fail(std::move(sample.error()));
  return std::move(*sample);
}

}  // namespace tty::monitor
