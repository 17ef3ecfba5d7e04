#include "tty/sftp_manager/transfer/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/archive/local_archive.hpp"
#include "core/ssh/exec.hpp"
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

std::string os_error(int error) { return std::system_category().message(error); }

// A name from the server must be a plain local name before it is joined to the user's folder.
bool plain_local_name(const std::string& name) {
  return name != "." && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// What a plain create would let through: `base` (0666 for a file, 0777 for a folder) less the
// umask, read without changing it (umask(2) would change it for every thread for a moment).
mode_t created_mode(mode_t base) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(base & ~std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return base & 0755;
}

// A finished file or folder gets the server's permission bits, never more than a plain create
// gives (no execute bit on a file, no setuid, setgid or sticky bit from the server). Until then it
// was the owner's alone, so a key or a folder the server keeps private is never readable by others
// on the way.
void apply_remote_mode(core::ssh::sftp::SftpSession& session, const std::string& remote_path,
                       const std::string& local_path, bool is_dir) {
  auto attrs = session.stat(remote_path);
  if (!attrs || !attrs->permissions) return;
  const mode_t mode = static_cast<mode_t>(*attrs->permissions) & created_mode(is_dir ? 0777 : 0666);
  // Never through a link put in its place meanwhile.
  const int fd = ::open(local_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (is_dir ? O_DIRECTORY : 0));
  if (fd < 0 || ::fchmod(fd, mode) != 0) {
    utils::log::warn(kLogTarget, "cannot set the mode of {}: {}", local_path, os_error(errno));
  }
  if (fd >= 0) ::close(fd);
}

// Creates the first free name for `wanted` exclusively, so nothing that exists (or appears
// meanwhile, or dangles as a link) is ever opened; the owner's alone until it is finished. Returns
// the path created.
utils::Result<std::string> reserve_local_target(const std::string& wanted, bool is_dir) {
  for (;;) {
    auto free_path = core::archive::unique_local_path(wanted);
    if (!free_path) return free_path;
    const int made = is_dir ? ::mkdir(free_path->c_str(), 0700)
                            : ::open(free_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
      if (!is_dir) ::close(made);
      return free_path;
    }
    if (errno != EEXIST) return utils::fail(os_error(errno));
  }
}

// The folder is packed on the server whole ("." keeps hidden entries and an empty folder), copied
// into a private directory and unpacked, confined, into the reserved folder.
utils::Result<void> download_folder(SftpClient& client, core::ssh::sftp::SftpSession& session, const std::string& path,
                                    const RemoteName& remote, const std::string& local_save_dir,
                                    const std::string& target, const std::string& id) {
  const std::string file_name = fs::path(target).filename().string();
  auto record = [&](std::string state, std::string progress) {
    return TransferProgress{.file_id = id,
                            .file_name = file_name,
                            .state = std::move(state),
                            .progress = std::move(progress),
                            .save_dir = local_save_dir};
  };
  // Left empty by an early way out: the reserved folder goes too.
  auto drop_target = [&] { ::rmdir(target.c_str()); };
  send_transfer_progress(client, record("压缩中", "0"));
  if (clear_transfer_mark(id)) {
    drop_target();
    return {};
  }
  const std::string prefix = remote.directory == "/" ? "/" : remote.directory + "/";
  std::optional<std::string> remote_archive;
  for (const auto& candidate : {prefix + remote.name + ".tar.gz", prefix + remote.name + "-" + id + ".tar.gz"}) {
    if (free_remote_name(session, candidate)) {
      remote_archive = candidate;
      break;
    }
  }
  if (!remote_archive) {
    drop_target();
    return utils::fail(no_free_archive_text(remote.directory));
  }
  auto private_dir = PrivateDir::make();
  if (!private_dir) {
    drop_target();
    return std::unexpected(private_dir.error());
  }
  auto remove_remote_archive = [&] {
    if (auto removed = session.remove(*remote_archive); !removed) {
      utils::log::warn(kLogTarget, "cannot remove {}: {}", *remote_archive, removed.error().message);
    }
  };
  {
    const std::string command =
        fmt::format("tar czf {} -C {} .", utils::shell_quote_path(*remote_archive), utils::shell_quote_path(path));
    utils::log::info(kLogTarget, "collect_tar_gz cmd {}", command);
    auto connection = client.slot.current();
    if (!connection) {
      drop_target();
      return std::unexpected(connection.error());
    }
    // However long the server packs, until it ends or the user cancels: a cancel ends tar there
    // before its archive is removed, so nothing goes on writing it.
    TransferStop stop(id);
    if (auto packed = core::ssh::exec_on(**connection, command, core::ssh::kNoDeadline,
                                         core::ssh::kExecOutputLimit, &stop.run);
        !packed) {
      remove_remote_archive();
      drop_target();
      if (clear_transfer_mark(id)) return {};
      return std::unexpected(packed.error());
    }
  }
  if (clear_transfer_mark(id)) {
    remove_remote_archive();
    drop_target();
    return {};
  }
  const std::string local_archive = private_dir->path() + "/" + remote.name + ".tar.gz";
  auto copied = relay_download(session,
                               DownloadRelay{.remote_path = *remote_archive,
                                             .save_dir = local_save_dir,
                                             .local_path = local_archive,
                                             .transfer_id = id,
                                             .file_name = file_name,
                                             .state = "下载中"},
                               client);
  if (!copied || clear_transfer_mark(id)) {
    remove_remote_archive();
    drop_target();
    return copied;
  }
  send_transfer_progress(client, record("解压中", "100"));
  utils::log::info(kLogTarget, "解压中 ");
  ExtractProgress state{.min_step = 1.0};
  auto extracted = core::archive::extract_local_targz(
      local_archive, target,
      extract_progress_reader(client, state, [&](std::string p) { return record("解压中", std::move(p)); }));
  if (!extracted) {
    // What was unpacked stays, the owner's alone as it was made, and the failure is reported.
    remove_remote_archive();
    return extracted;
  }
  apply_remote_mode(session, path, target, true);
  utils::log::info(kLogTarget, "解压完成");
  send_transfer_progress(client, record("下载完成", "100"));
  return invalidate_dir_cache(client, *remote_archive, &session, false);
}

}  // namespace

std::optional<RemoteName> split_remote_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  RemoteName out;
  out.name = parts.back();
  parts.pop_back();
  const bool absolute = !path.empty() && path.front() == '/';
  if (parts.empty()) {
    out.directory = absolute ? "/" : "";
  } else {
    out.directory = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out.directory += (i ? "/" : "") + parts[i];
  }
  return out;
}

std::string invalid_remote_path_text(const std::string& path) { return "Invalid remote path: " + path; }

utils::Result<void> download_file(SftpClient& client, const std::string& path, const std::string& local_save_dir,
                                  bool is_dir) {
  auto remote = split_remote_path(path);
  if (!remote) return utils::fail(invalid_remote_path_text(path));
  if (!plain_local_name(remote->name)) return utils::fail("Invalid file name");
  utils::log::info(kLogTarget, "开始下载 {}->{}", path, local_save_dir);

  TransferLimit::Place place(client.transfer_limit);
  const std::string id = temp_file_name();
  auto session = open_panel_session(client);
  if (!session) return std::unexpected(session.error());

  if (is_dir) {
    std::error_code ignored;
    fs::create_directories(local_save_dir, ignored);
  }
  auto target = reserve_local_target((fs::path(local_save_dir) / remote->name).string(), is_dir);
  if (!target) return std::unexpected(target.error());
  if (is_dir) {
    auto done = download_folder(client, **session, path, *remote, local_save_dir, *target, id);
    if (done) utils::log::info(kLogTarget, "下载完成结束");
    return done;
  }
  const std::string file_name = fs::path(*target).filename().string();
  auto record = [&](std::string state, std::string progress) {
    return TransferProgress{.file_id = id,
                            .file_name = file_name,
                            .state = std::move(state),
                            .progress = std::move(progress),
                            .save_dir = local_save_dir};
  };

  auto copied = relay_download(**session,
                               DownloadRelay{.remote_path = path,
                                             .save_dir = local_save_dir,
                                             .local_path = *target,
                                             .transfer_id = id,
                                             .file_name = file_name,
                                             .state = "下载中"},
                               client);
  const bool cancelled = clear_transfer_mark(id);
  if (!copied || cancelled) {
    // The reserved file never held anything of the user's: no partial copy stays under the name.
    ::unlink(target->c_str());
    return copied;
  }
  apply_remote_mode(**session, path, *target, false);
  send_transfer_progress(client, record("下载完成", "100"));
  utils::log::info(kLogTarget, "下载完成结束");
  return {};
}

}  // namespace tty::sftp_manager
