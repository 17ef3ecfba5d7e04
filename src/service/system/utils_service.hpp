#pragma once
// Small helpers the page cannot do itself: open a folder, probe a latency, draw a QR code, read a
// local text file. Every failure is also written, alone, as an Error record on `app`.
#include "service/system/opener.hpp"
#include "utils/error.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// A key file is a few kilobytes; past this the read stops instead of filling memory.
inline constexpr std::uint64_t kReadFileLimit = 16 * 1024 * 1024;
inline constexpr std::string_view kFileTooLargeText = "the file is larger than the limit of 16 MiB";

// A whole regular file of at most `limit` bytes as UTF-8 text: the system's text for a failed open
// or read (a directory is EISDIR), "stream did not contain valid UTF-8" for other bytes.
utils::Result<std::string> read_utf8_file(const std::string& path, std::uint64_t limit);

class UtilsService {
 public:
  explicit UtilsService(std::shared_ptr<system::Opener> opener = std::make_shared<system::XdgOpener>());

  utils::Result<void> open_dir(const std::string& path) const;

  // Connect time in whole milliseconds, or -1; `done` is called once from the probe's completion
  // handler on `executor`.
  void measure_latency(boost::asio::any_io_executor executor, std::string address,
                       std::move_only_function<void(std::int64_t)> done) const;

  // PNG bytes of the QR code of `data`.
  utils::Result<std::vector<std::uint8_t>> native_qr(const std::string& data) const;

  // The whole regular file, at most kReadFileLimit bytes, as UTF-8 text.
  utils::Result<std::string> read_file(const std::string& path) const;

 private:
  std::shared_ptr<system::Opener> opener_;
};

}  // namespace service
