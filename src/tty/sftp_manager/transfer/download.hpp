#pragma once
// Remote files come down into a folder the user picked, under a free name that is reserved before
// anything is written: a download never replaces or writes through anything of the user's.
#include <optional>
#include <string>

#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// The last component of a remote path and the directory holding it ("/" under the root); empty
// components are skipped. Nothing without a name (the empty path, "/", a path ending in "..").
struct RemoteName {
  std::string name;
  std::string directory;
};
std::optional<RemoteName> split_remote_path(const std::string& path);
std::string invalid_remote_path_text(const std::string& path);

// Downloads the file `path` into `local_save_dir`. A cancel ends it with success, and a cancel or a
// failure removes the file it reserved.
utils::Result<void> download_file(SftpClient& client, const std::string& path, const std::string& local_save_dir,
                                  bool is_dir);

}  // namespace tty::sftp_manager
