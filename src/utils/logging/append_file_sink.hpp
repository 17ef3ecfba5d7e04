#pragma once
// The file behind the log: opened once for appending (never truncated) and private to the user,
// each formatted line handed to the kernel in one write so concurrent processes never split a line.
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "utils/error.hpp"

namespace utils::logging {

class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static Result<std::shared_ptr<AppendFileSink>> open(const std::filesystem::path& path);

  explicit AppendFileSink(int fd);
  ~AppendFileSink() override;
  AppendFileSink(const AppendFileSink&) = delete;
  AppendFileSink& operator=(const AppendFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  int fd_;
};

}  // namespace utils::logging
