#include "tty/sftp_manager/transfer/upload.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/archive/local_archive.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "tty/sftp_manager/file_ops.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/pack_progress.hpp"
#include "tty/sftp_manager/transfer/private_dir.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"
#include "tty/sftp_manager/transfer/relay.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"

namespace tty::sftp_manager {

namespace {

namespace fs = std::filesystem;
namespace sftp = core::ssh::sftp;

bool is_local_dir(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined counts as a file: its copy then reports why.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name the archive may take: free on the server, and not one of the folder's own top-level
// entries (tar would read the archive it writes, and its removal would delete the user's file).
utils::Result<std::string> free_upload_archive_name(sftp::SftpSession& session, const std::string& target_dir,
                                                    const std::string& local_dir, const std::string& name,
                                                    const std::string& id) {
  for (const auto& candidate : {name + ".tar.gz", name + "-" + id + ".tar.gz"}) {
    std::error_code ec;
    if (fs::symlink_status(fs::path(local_dir) / candidate, ec).type() != fs::file_type::not_found) continue;
    if (free_remote_name(session, target_dir + "/" + candidate)) return candidate;
  }
  return utils::fail(no_free_archive_text(target_dir));
}

utils::Result<void> upload_folder(SftpClient& client, sftp::SftpSession& session, const std::string& remote_dir,
                                  const std::string& local_path, const std::string& name, const std::string& id) {
  auto record = [&](std::string state, std::string progress) {
    return TransferProgress{.file_id = id,
                            .file_name = name,
                            .state = std::move(state),
                            .progress = std::move(progress),
                            .original_dir = remote_dir};
  };
  auto private_dir = PrivateDir::make();
  if (!private_dir) return std::unexpected(private_dir.error());
  const std::string target_dir = remote_dir + "/" + name;
  auto archive_name = free_upload_archive_name(session, target_dir, local_path, name, id);
  if (!archive_name) return std::unexpected(archive_name.error());
  const std::string local_archive = private_dir->path() + "/" + *archive_name;
  const std::string remote_archive = target_dir + "/" + *archive_name;

  send_transfer_progress(client, record("压缩中", "0"));
  auto packed = core::archive::tar_local_folder(
      local_archive, local_path,
      compression_progress_writer(client, [&](std::string p) { return record("压缩中", std::move(p)); }));
  if (!packed) return packed;
  if (clear_transfer_mark(id)) return {};

  {
    auto connection = client.slot.current();
    if (!connection) return std::unexpected(connection.error());
    auto made = core::ssh::exec_on(**connection, fmt::format("mkdir -p {} ", utils::shell_quote_path(target_dir)));
    if (!made) return std::unexpected(made.error());
  }

  // Our archive on the server goes on every way out; a failed removal is logged, the first error kept.
  auto remove_remote_archive = [&] {
    if (auto removed = session.remove(remote_archive); !removed) {
      utils::log::warn(kLogTarget, "cannot remove {}: {}", remote_archive, removed.error().message);
    }
  };
  auto copied = relay_upload(session,
                             UploadRelay{.remote_dir = target_dir,
                                         .event_dir = remote_dir,
                                         .local_path = local_archive,
                                         .transfer_id = id,
                                         .file_name = name,
                                         .state = "上传中"},
                             client);
  if (!copied) {
    remove_remote_archive();
    return copied;
  }
  if (clear_transfer_mark(id)) {
    remove_remote_archive();
    return {};
  }

  send_transfer_progress(client, record("解压中", "100"));
  if (clear_transfer_mark(id)) return session.remove(remote_archive);
  auto connection = client.slot.current();
  if (!connection) {
    remove_remote_archive();
    return std::unexpected(connection.error());
  }
  // As long as the server unpacks, until it ends or the user cancels.
  TransferStop stop(id);
  if (auto extracted = core::ssh::remote_extract_tar_gz(**connection, remote_archive, target_dir, std::nullopt, {},
                                                        core::ssh::kNoDeadline, &stop.run);
      !extracted) {
    remove_remote_archive();
    if (clear_transfer_mark(id)) return {};
    return extracted;
  }
  if (auto removed = invalidate_dir_cache(client, remote_archive, &session, false); !removed) return removed;
  send_transfer_progress(client, record("上传完成", "100"));
  return {};
}

}  // namespace

utils::Result<void> upload_with_compression(SftpClient& client, const std::string& remote_dir,
                                            const std::string& local_path) {
  TransferLimit::Place place(client.transfer_limit);
  auto session = open_panel_session(client);
  if (!session) return std::unexpected(session.error());
  const std::string id = temp_file_name();
  auto name = core::ssh::sftp::local_file_name(local_path);
  if (!name) return utils::fail("Invalid file name");
  if (is_local_dir(local_path)) return upload_folder(client, **session, remote_dir, local_path, *name, id);

  auto copied = relay_upload(**session,
                             UploadRelay{.remote_dir = remote_dir,
                                         .event_dir = remote_dir,
                                         .local_path = local_path,
                                         .transfer_id = id,
                                         .file_name = *name,
                                         .state = "上传中"},
                             client);
  if (!copied) return copied;
  if (clear_transfer_mark(id)) return {};
  send_transfer_progress(client,
                         TransferProgress{.file_id = id,
                                          .file_name = *name,
                                          .state = "上传完成",
                                          .progress = "100",
                                          .original_dir = remote_dir});
  return {};
}

}  // namespace tty::sftp_manager
