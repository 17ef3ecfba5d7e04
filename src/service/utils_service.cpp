#include "service/utils_service.hpp"

#include "service/system/latency.hpp"
#include "service/system/qr.hpp"
#include "utils/json/writer.hpp"
#include "utils/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace service {
namespace {

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::write("app", utils::log::Level::Error, result.error().message);
  return result;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

utils::Result<std::string> read_whole_file(const std::string& path) {
  // O_NONBLOCK: a FIFO picked in the file dialog must not hang the main thread waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return utils::fail(std::system_category().message(errno));
  FdCloser closer{fd};
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return utils::fail(std::system_category().message(errno));
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

UtilsService::UtilsService(std::shared_ptr<system::Opener> opener) : opener_(std::move(opener)) {}

utils::Result<void> UtilsService::open_dir(const std::string& path) const { return logged(opener_->open(path)); }

void UtilsService::measure_latency(boost::asio::any_io_executor executor, std::string address,
                                   std::move_only_function<void(std::int64_t)> done) const {
  system::measure_latency(std::move(executor), std::move(address), std::move(done));
}

utils::Result<std::vector<std::uint8_t>> UtilsService::native_qr(const std::string& data) const {
  return logged(system::qr_png(data));
}

utils::Result<std::string> UtilsService::read_file(const std::string& path) const {
  auto content = read_whole_file(path);
  if (content && !utils::json::is_valid_utf8(*content)) {
    return logged<std::string>(utils::fail("stream did not contain valid UTF-8"));
  }
  return logged(std::move(content));
}

}  // namespace service
