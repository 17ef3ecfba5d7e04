#include "core/text/text_helpers.hpp"

#include <fmt/format.h>

namespace core::text {

std::string format_uptime(std::int64_t s) {
  if (s < 3600) return fmt::format("{}分钟", s / 60);
  if (s < 86400) return fmt::format("{}小时", s / 3600);
  if (s < 2592000) return fmt::format("{}天", s / 86400);
  if (s < 31536000) return fmt::format("{}个月", s / 2592000);
  return fmt::format("{}年", s / 31536000);
}

}  // namespace core::text
