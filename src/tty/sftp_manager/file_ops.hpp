#pragma once
// What the panel changes on its server: new entries, renames, removals, permissions, and the text
// of one file for the built-in editor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/sftp/session.hpp"
#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// The editor reads at most this much; a larger file would only exhaust memory.
inline constexpr std::uint64_t kMaxEditableBytes = 64ull * 1024 * 1024;
// Pieces of an editor save, each acknowledged before the next, so a failure leaves a truncated
// file rather than one with a hole.
inline constexpr std::size_t kContentWritePiece = 5120;

// `dir` + "/" + `name`, always. A file is created exclusively, so an existing one is never emptied.
utils::Result<void> create_entry(SftpClient& client, std::string_view dir, std::string_view name, bool is_dir);

// The rename target: the directory of `old_path` (by its last "/") joined with `new_name`.
std::string rename_target(std::string_view old_path, std::string_view new_name);
// True when renamed or when the target is the path itself; drops the stale listings on success.
utils::Result<bool> rename_entry(SftpClient& client, std::string_view old_path, std::string_view new_name);

// Removes a file or a directory tree, then the listings it made stale. `session` is one the caller
// already has open on this client's connection; without it a session of its own is opened.
utils::Result<void> invalidate_dir_cache(SftpClient& client, std::string path,
                                         core::ssh::sftp::SftpSession* session, bool is_dir);

// The chmod line for the three classes; a path that starts with "-" gets "./" so chmod never
// reads it as an option.
std::string chmod_command(std::string_view path, bool recursive, const module::FilePermissions& permissions);
utils::Result<void> modify_permissions(SftpClient& client, std::string_view path, bool recursive,
                                       const module::FilePermissions& permissions);

// The file as text (lossy UTF-8, BOM and line ends kept). Above kMaxEditableBytes it fails with
// "file too large to edit: <n> bytes (limit 67108864)".
utils::Result<std::string> read_content(SftpClient& client, std::string_view path);
// Replaces the file with `content`.
utils::Result<void> write_content(SftpClient& client, std::string_view path, std::string_view content);

std::string too_large_text(std::uint64_t size);

}  // namespace tty::sftp_manager
