#pragma once
// What folder transfers keep on the way: a private 0700 directory of their own for the local
// archive (never a fixed name in the shared temporary directory), removed with everything in it
// when the transfer ends, and the free-name rule for archives on the server.
#include <cstdint>
#include <span>
#include <string>

#include "core/ssh/sftp/session.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

class PrivateDir {
 public:
  static utils::Result<PrivateDir> make();
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();
  const std::string& path() const { return path_; }
  // Writes `data` into a new 0600 file `name` inside, created exclusively and never through a
  // link; returns its path. `name` must be one plain name.
  utils::Result<std::string> write_file(const std::string& name, std::span<const std::uint8_t> data) const;

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// LSTAT's verdict: true when nothing is there, false when something is, and the error of any
// other failure.
utils::Result<bool> remote_path_free(core::ssh::sftp::SftpSession& session, const std::string& path);
// True when LSTAT says nothing is there; any other answer keeps the name from being used.
bool free_remote_name(core::ssh::sftp::SftpSession& session, const std::string& path);
std::string no_free_archive_text(const std::string& dir);

}  // namespace tty::sftp_manager
