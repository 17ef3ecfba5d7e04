#include "service/system/utils_service.hpp"

#include "service/system/latency.hpp"
#include "service/system/qr.hpp"
#include "utils/json/writer.hpp"
#include "utils/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

utils::Result<std::string> read_whole_file(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return utils::fail(std::system_category().message(errno));
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return utils::fail(std::system_category().message(errno));
  if (S_ISDIR(info.st_mode)) return utils::fail(std::system_category().message(EISDIR));
  // A device or a pipe has no end (/dev/zero) or no content of its own.
  if (!S_ISREG(info.st_mode)) return utils::fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > limit) return utils::fail(std::string(kFileTooLargeText));
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return utils::fail(std::system_category().message(errno));
    }
    if (got == 0) return content;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > limit) return utils::fail(std::string(kFileTooLargeText));
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

utils::Result<std::string> read_utf8_file(const std::string& path, std::uint64_t limit) {
  auto content = read_whole_file(path, limit);
  if (content && !utils::json::is_valid_utf8(*content)) return utils::fail("stream did not contain valid UTF-8");
  return content;
}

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
  return logged(read_utf8_file(path, kReadFileLimit));
}

}  // namespace service
