/*
 * Builds hooks that thin out a stream of byte counts into progress records for the panel. Both
 * capture the client by reference, and the unpacking hook its state too, so these must outlive the
 * hook.
 */
#include "tty/sftp_manager/transfer/pack_progress.hpp"

namespace tty::sftp_manager {

core::archive::ProgressHook compression_progress_writer(SftpClient& client,
                                                        std::function<TransferProgress(std::string)> make) {
  auto last_count = std::make_shared<std::uint64_t>(0);
  auto last_percent = std::make_shared<double>(0.0);
  return [&client, make = std::move(make), last_count, last_percent](std::uint64_t count, std::uint64_t total,
                                                                      double percent) {
    if (count == *last_count) return;  // a write of nothing
    *last_count = count;
    // After a record at 10.5, a share of 11.25 is passed over and 11.5 is sent; the final count is
    // sent whatever the step.
    if (count == total || percent >= *last_percent + 1.0) {
      *last_percent = percent;
      send_transfer_progress(client, make(percent_text(percent)));
    }
  };
}

core::archive::ProgressHook extract_progress_reader(SftpClient& client, ExtractProgress& state,
                                                    std::function<TransferProgress(std::string)> make) {
  return [&client, &state, make = std::move(make)](std::uint64_t count, std::uint64_t total, double percent) {
    if (total == 0) return;
    // The end has no exception here: after 99.5 with a step of 1, 100 sends nothing.
    if (percent < state.last_percent + state.min_step) return;
    state.last_percent = percent;
    state.last_report_at = std::chrono::steady_clock::now();
    state.reported_bytes = count;
    send_transfer_progress(client, make(percent_text(percent)));
  };
}

}  // namespace tty::sftp_manager
