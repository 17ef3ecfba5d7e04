#include "tty/sftp_manager/edited_copies.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tty/sftp_manager/transfer/upload.hpp"
#include "utils/log.hpp"

namespace tty::sftp_manager {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::string strip_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Removed at exit when every copy went with its panel; a root still holding copies stays, since
// they may hold edits that never reached the server.
struct PrivateRoot {
  std::mutex mutex;
  std::optional<fs::path> path;
  ~PrivateRoot() {
    if (path) ::rmdir(path->c_str());
  }
};

PrivateRoot& private_root() {
  static PrivateRoot root;
  return root;
}

}  // namespace

std::optional<std::string> local_copy_name(const std::string& remote_path) {
  const std::string path = strip_trailing_slashes(remote_path);
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

std::string write_back_dir(const std::string& remote_path) {
  const std::string path = strip_trailing_slashes(remote_path);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

utils::Result<fs::path> edited_copies_root() {
  auto& root = private_root();
  std::lock_guard lock(root.mutex);
  if (root.path) return *root.path;
  std::error_code ec;
  // Absolute even under a relative TMPDIR: the desktop is handed the copy as a file URI.
  fs::path base = fs::absolute(fs::temp_directory_path(ec), ec);
  if (ec) return utils::fail(ec.message());
  std::string pattern = (base / "norvik-edit-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return utils::fail(system_text(errno));
  root.path = fs::path(pattern);
  return *root.path;
}

std::shared_ptr<EditedCopies> EditedCopies::create(std::shared_ptr<SftpManager> manager, Upload upload, Remove remove,
                                                   std::chrono::milliseconds quiet) {
  return std::shared_ptr<EditedCopies>(new EditedCopies(std::move(manager), std::move(upload), std::move(remove), quiet));
}

EditedCopies::EditedCopies(std::shared_ptr<SftpManager> manager, Upload upload, Remove remove,
                           std::chrono::milliseconds quiet)
    : manager_(std::move(manager)),
      upload_(upload ? std::move(upload) : Upload(upload_with_compression)),
      remove_(remove ? std::move(remove)
                     : Remove([](const fs::path& dir) {
                         std::error_code ec;
                         fs::remove_all(dir, ec);
                         return ec;
                       })),
      watcher_([this](const std::string& id) { on_saved(id); }, quiet) {}

fs::path EditedCopies::copy_dir(const ChannelToken& token, const std::string& id) const {
  auto root = edited_copies_root();
  return (root ? *root : fs::path()) / ("watch-" + token.to_string() + "-" + id);
}

utils::Result<LocalCopy> EditedCopies::make_copy(const ChannelToken& token, const std::string& remote_path,
                                                 const std::string& id) {
  auto name = local_copy_name(remote_path);
  if (!name) return utils::fail(std::string(kInvalidFileNameText));
  auto root = edited_copies_root();
  if (!root) return std::unexpected(root.error());
  LocalCopy copy{.id = id, .dir = copy_dir(token, id), .file = {}, .file_name = *name};
  copy.file = copy.dir / *name;
  // Exclusive: a directory of that name that exists already is never reused.
  if (::mkdir(copy.dir.c_str(), 0700) != 0) return utils::fail(system_text(errno));
  const int fd = ::open(copy.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    discard(copy);
    return utils::fail(system_text(error));
  }
  ::close(fd);
  return copy;
}

void EditedCopies::discard(const LocalCopy& copy) {
  if (auto error = remove_(copy.dir)) {
    utils::log::warn(kLogTarget, "cannot remove {}: {}", copy.dir.string(), error.message());
  }
}

utils::Result<void> EditedCopies::register_copy(const LocalCopy& copy, const WatchedCopy& entry) {
  {
    std::lock_guard lock(mutex_);
    copies_[copy.id] = entry;
  }
  // Watched only now, after the download: its own writes are no save.
  if (auto watched = watcher_.watch(copy.id, copy.dir.string(), copy.file_name); !watched) {
    {
      std::lock_guard lock(mutex_);
      copies_.erase(copy.id);
    }
    discard(copy);
    return watched;
  }
  return {};
}

void EditedCopies::stop_watching(const std::string& id) { watcher_.unwatch(id); }

utils::Result<void> EditedCopies::start_watcher() { return watcher_.start(); }

std::vector<std::string> EditedCopies::copies_of(const ChannelToken& token) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : copies_) {
    if (entry.token == token) ids.push_back(id);
  }
  return ids;
}

utils::Result<void> EditedCopies::remove_watch_dir(const ChannelToken& token) {
  const auto ids = copies_of(token);
  utils::log::info(kLogTarget, "remove_tem_file {}", ids);
  for (const auto& id : ids) {
    if (auto error = remove_(copy_dir(token, id))) return utils::fail(error.message());
    watcher_.unwatch(id);
    std::lock_guard lock(mutex_);
    copies_.erase(id);
  }
  return {};
}

void EditedCopies::on_saved(const std::string& id) {
  auto self = weak_from_this().lock();
  if (!self) return;  // going away
  {
    std::lock_guard lock(mutex_);
    auto& job = jobs_[id];
    if (job.running) {
      job.again = true;
      return;
    }
    job.running = true;
  }
  // Detached: the exit never waits for a write-back.
  std::thread([self, id] {
    for (;;) {
      self->write_back(id);
      std::lock_guard lock(self->mutex_);
      auto& job = self->jobs_[id];
      if (!job.again) {
        self->jobs_.erase(id);
        return;
      }
      job.again = false;
    }
  }).detach();
}

void EditedCopies::write_back(const std::string& id) {
  std::optional<WatchedCopy> entry;
  {
    std::lock_guard lock(mutex_);
    if (auto it = copies_.find(id); it != copies_.end()) entry = it->second;
  }
  if (!entry) return;
  auto client = manager_->get_sftp_client(entry->token);
  if (!client) return;  // the panel is closed
  auto name = local_copy_name(entry->remote_path);
  if (!name) return;
  const fs::path local = copy_dir(entry->token, id) / *name;
  utils::log::info(kLogTarget, "文件修改 {}", local.string());
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory or a link in the copy's place would take another road up; only the file goes.
    utils::log::warn(kLogTarget, "not written back, no longer a regular file: {}", local.string());
    return;
  }
  if (auto done = upload_(*client, write_back_dir(entry->remote_path), local.string()); !done) {
    utils::log::error(kLogTarget, "write-back of {} failed: {}", entry->remote_path, done.error().message);
  }
}

}  // namespace tty::sftp_manager
