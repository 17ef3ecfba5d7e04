#pragma once
// Packing and unpacking on the panel's server, with its own tar. The slot is held only while the
// command's channel opens.
#include <optional>
#include <string>

#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// The command lines, or nothing for a path without a name or a directory ("-" alone would make
// tar read its standard input forever).
std::optional<std::string> compression_command(const std::string& path);
std::optional<std::string> decompression_command(const std::string& path);

// `<directory>/<name>.tar.gz` beside the entry.
utils::Result<void> compression_file(SftpClient& client, const std::string& path);
// Unpacks the archive into its own directory.
utils::Result<void> decompression_file(SftpClient& client, const std::string& path);

}  // namespace tty::sftp_manager
