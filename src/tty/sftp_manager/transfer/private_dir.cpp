#include "tty/sftp_manager/transfer/private_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tty::sftp_manager {

utils::Result<PrivateDir> PrivateDir::make() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "norvik-transfer-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return utils::fail(std::system_category().message(errno));
  return PrivateDir(std::move(pattern));
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

utils::Result<std::string> PrivateDir::write_file(const std::string& name, std::span<const std::uint8_t> data) const {
  const std::string path = path_ + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return utils::fail(std::system_category().message(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return utils::fail(std::system_category().message(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return utils::fail(std::system_category().message(errno));
  return path;
}

utils::Result<bool> remote_path_free(core::ssh::sftp::SftpSession& session, const std::string& path) {
  auto attrs = session.lstat(path);
  if (attrs) return false;
  // The status text of SSH_FX_NO_SUCH_FILE.
  if (attrs.error().message.rfind(core::ssh::sftp::status_code_name(core::ssh::sftp::status_code::kNoSuchFile), 0) == 0)
    return true;
  return std::unexpected(attrs.error());
}

bool free_remote_name(core::ssh::sftp::SftpSession& session, const std::string& path) {
  auto free = remote_path_free(session, path);
  return free && *free;
}

std::string no_free_archive_text(const std::string& dir) { return "no free name for the temporary archive in " + dir; }

}  // namespace tty::sftp_manager
