#pragma once
// The one way local content goes up to a panel's server: a file travels as it is.
#include <string>

#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// Puts `local_path` into `remote_dir` (joined with "/" as given), reporting under a new transfer
// id. A cancel ends it with success and without "上传完成".
utils::Result<void> upload_with_compression(SftpClient& client, const std::string& remote_dir,
                                            const std::string& local_path);

}  // namespace tty::sftp_manager
