#pragma once
// Finding entries of one remote directory by name with the server's own `find`.
#include <string>
#include <string_view>
#include <vector>

#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// find '<dir>' -name|-iname '<name>' -maxdepth 1 2>/dev/null, the name trimmed of Unicode White_Space.
// A dir that starts with "-" gets "./", or `find` would take it for an expression ("-delete").
std::string find_command(std::string_view dir, std::string_view name, bool ignore_case);

// The hits of `find`'s output, as bytes: one per line, a "\r" before the "\n" dropped, and an empty
// last piece dropped.
std::vector<std::string> output_lines(std::string_view output);

// The hits in `find`'s order, each with its attributes (LSTAT, else STAT); the first hit that
// cannot be read fails the whole search. `favourites` marks `collection`, byte for byte.
utils::Result<std::vector<module::FileInfo>> find_file_list(SftpClient& client, std::string_view dir,
                                                           std::string_view name, bool ignore_case,
                                                           const std::vector<std::string>& favourites);

}  // namespace tty::sftp_manager
