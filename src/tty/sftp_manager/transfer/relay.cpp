#include "tty/sftp_manager/transfer/relay.hpp"

#include <thread>

#include "core/ssh/sftp/transfer.hpp"
#include "core/transfer/bounded_channel.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"

namespace tty::sftp_manager {

namespace {

using core::transfer::ChunkProgress;

constexpr std::size_t kProgressCapacity = 50;

// `copy(sender, stop)` runs on its own thread; `record(sample)` builds the record of a sample and
// `failure()` the failure record. The copy thread is joined before this returns, so the session
// it borrows outlives it.
template <class Copy, class Record, class Failure>
utils::Result<void> relay(SftpClient& client, const std::string& transfer_id, Copy copy, Record record,
                          Failure failure) {
  auto [progress_tx, progress_rx] = core::transfer::bounded_channel<ChunkProgress>(kProgressCapacity);
  auto [error_tx, error_rx] = core::transfer::bounded_channel<utils::Error>(1);
  std::jthread task([copy = std::move(copy), progress_tx = std::move(progress_tx), error_tx = std::move(error_tx),
                     transfer_id]() mutable {
    auto stop = [transfer_id] { return cancelled_transfers().contains(transfer_id); };
    auto done = copy(std::move(progress_tx), stop);
    // The progress sender is gone with the copy's frame, so the relay sees the end of samples
    // before it looks for an error.
    if (!done) (void)error_tx.send(done.error());
  });
  while (auto sample = progress_rx.recv()) send_transfer_progress(client, record(*sample));
  task.join();
  if (auto error = error_rx.recv()) {
    send_transfer_progress(client, failure());
    return std::unexpected(*error);
  }
  return {};
}

}  // namespace

utils::Result<void> relay_upload(core::ssh::sftp::SftpSession& session, const UploadRelay& r, SftpClient& client) {
  return relay(
      client, r.transfer_id,
      [&session, remote_dir = r.remote_dir, local_path = r.local_path](auto sender, auto stop) {
        return core::ssh::sftp::transfer_file(session, remote_dir, local_path, std::move(sender), stop);
      },
      [&r](const ChunkProgress& sample) {
        return TransferProgress{.file_id = r.transfer_id,
                                .file_name = r.file_name,
                                .state = r.state,
                                .progress = percent_text(sample.percent),
                                .speed = finite_speed(sample.speed),
                                .original_dir = r.event_dir};
      },
      [&r] {
        return TransferProgress{
            .file_id = r.transfer_id, .file_name = r.file_name, .state = "上传失败", .original_dir = r.event_dir};
      });
}

utils::Result<void> relay_download(core::ssh::sftp::SftpSession& session, const DownloadRelay& r,
                                   SftpClient& client) {
  return relay(
      client, r.transfer_id,
      [&session, remote_path = r.remote_path, local_path = r.local_path](auto sender, auto stop) {
        return core::ssh::sftp::download_transfer_file(session, remote_path, local_path, std::move(sender), stop);
      },
      [&r](const ChunkProgress& sample) {
        return TransferProgress{.file_id = r.transfer_id,
                                .file_name = r.file_name,
                                .state = r.state,
                                .progress = percent_text(sample.percent),
                                .save_dir = r.save_dir,
                                .speed = finite_speed(sample.speed)};
      },
      [&r] {
        return TransferProgress{
            .file_id = r.transfer_id, .file_name = r.file_name, .state = "下载失败", .save_dir = r.save_dir};
      });
}

}  // namespace tty::sftp_manager
