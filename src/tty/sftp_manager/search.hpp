#pragma once
// Finding entries of one remote directory by name with the server's own `find`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/sftp/codec.hpp"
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

// The same search with each hit's attributes printed by `find` itself (GNU find's -printf: type,
// mode bits, size, modification time, then the path, each record ended by a NUL), so the search is
// one command instead of one plus an SFTP request per hit.
std::string find_printf_command(std::string_view dir, std::string_view name, bool ignore_case);

// One record of find_printf_command's output as the entry an LSTAT would give: the path (bytes) and
// the attributes. None when the record is not in that form (a line printed by the server's shell).
struct FoundEntry {
  std::string path;
  core::ssh::sftp::FileAttributes attrs;
};
std::optional<FoundEntry> parse_found_record(std::string_view record);
// Every record of the output (NUL-terminated), none when any of them is not in the form above.
std::optional<std::vector<FoundEntry>> parse_found_records(std::string_view output);

// The hits in `find`'s order, each with its attributes (LSTAT, else STAT); the first hit that
// cannot be read fails the whole search. `favourites` marks `collection`, byte for byte.
// The attributes come with the listing where the server's `find` prints them; where it cannot
// (no GNU find) or its output is not all records, the plain search runs and each hit is stated
// over SFTP, as before.
utils::Result<std::vector<module::FileInfo>> find_file_list(SftpClient& client, std::string_view dir,
                                                           std::string_view name, bool ignore_case,
                                                           const std::vector<std::string>& favourites);

}  // namespace tty::sftp_manager
