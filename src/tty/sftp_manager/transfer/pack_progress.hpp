#pragma once
// Progress of local packing and unpacking, reported through the panel's progress records.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/archive/local_archive.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"

namespace tty::sftp_manager {

// Packing: a record ("压缩中") when the count reaches the total or the share has grown by at least
// one point since the last record. A write of nothing reports nothing. `make(percent text)` builds
// the record.
core::archive::ProgressHook compression_progress_writer(SftpClient& client,
                                                        std::function<TransferProgress(std::string)> make);

// Unpacking: the caller's state, read and updated by each report ("解压中").
struct ExtractProgress {
  double last_percent = 0.0;
  double min_step = 1.0;
  std::optional<std::chrono::steady_clock::time_point> last_report_at;
  std::uint64_t reported_bytes = 0;
};

// A record when the share read has grown by at least `min_step`; a total of 0 reports nothing (the
// share would be no number).
core::archive::ProgressHook extract_progress_reader(SftpClient& client, ExtractProgress& state,
                                                    std::function<TransferProgress(std::string)> make);

}  // namespace tty::sftp_manager
