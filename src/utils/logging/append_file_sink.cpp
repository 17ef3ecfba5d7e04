#include "utils/logging/append_file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "utils/logging/line_formatter.hpp"

namespace utils::logging {

Result<std::shared_ptr<AppendFileSink>> AppendFileSink::open(const std::filesystem::path& path) {
  // 0600: the home holds a database whose secrets are keyed by a text built into the program, so
  // nothing in it is meant for other users.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(fmt::format("failed to open log file {}: {}", path.string(), std::system_category().message(errno)));
  }
  return std::make_shared<AppendFileSink>(fd);
}

AppendFileSink::AppendFileSink(int fd)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()), fd_(fd) {}

AppendFileSink::~AppendFileSink() { ::close(fd_); }

void AppendFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk must not take the program down; the line is lost
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Lines go straight to the kernel, so there is nothing buffered here.
void AppendFileSink::flush_() {}

}  // namespace utils::logging
