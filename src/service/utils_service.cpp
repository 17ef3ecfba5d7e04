#include "service/utils_service.hpp"

#include "service/system/latency.hpp"
#include "service/system/qr.hpp"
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

utils::Result<std::string> read_whole_file(const std::string& path) {
  // O_NONBLOCK: a FIFO picked in the file dialog must not hang the main thread waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return utils::fail(std::system_category().message(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return utils::fail(std::system_category().message(err));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) return false;
    }
    i += length;
  }
  return true;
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
  auto content = read_whole_file(path);
  if (content && !is_valid_utf8(*content)) return logged<std::string>(utils::fail("stream did not contain valid UTF-8"));
  return logged(std::move(content));
}

}  // namespace service
