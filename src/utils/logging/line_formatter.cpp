#include "utils/logging/line_formatter.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

#include "utils/time/datetime.hpp"

namespace utils::logging {
namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(msg.time.time_since_epoch()).count();
  fmt::format_to(std::back_inserter(dest), "{} {} - {}\n", time::format_local_datetime(DateTime::from_unix_seconds(seconds)),
                 level_text(msg.level),
                 std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(); }

}  // namespace utils::logging
