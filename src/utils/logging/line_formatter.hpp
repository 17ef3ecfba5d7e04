#pragma once
// One line per record: local "YYYY-MM-DD HH:MM:SS", a blank, the level in capitals, " - ", the
// message, "\n".
#include <spdlog/formatter.h>

#include <memory>

namespace utils::logging {

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace utils::logging
