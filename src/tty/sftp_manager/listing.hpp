#pragma once
// Reading a remote directory over a panel's connection and turning raw entries into the records
// the panel shows.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/sftp/session.hpp"
#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/listing_cache.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// A fresh SFTP session on the panel's connection; the slot is held only to take the handle, so
// the other commands of the panel never wait for the server's answers.
utils::Result<std::unique_ptr<core::ssh::sftp::SftpSession>> open_panel_session(SftpClient& client);
// The same for a caller that already holds the slot.
utils::Result<std::unique_ptr<core::ssh::sftp::SftpSession>> open_panel_session(const ConnectionSlot::Guard& held);

// The whole directory as the server lists it, without "." and "..", on a session of its own.
utils::Result<Listing> read_dir_entries(SftpClient& client, std::string_view path);

// "dir", "file", "symlink" or "other" from the mode's file-type bits (no mode: "other").
std::string entry_type(const core::ssh::sftp::FileAttributes& attrs);
// The three classes of the mode's permission bits.
module::FilePermissions permissions_of(std::uint32_t mode);
// "rwxr-xr-x"; nine "-" without a mode.
std::string permissions_text(const core::ssh::sftp::FileAttributes& attrs);

struct ListingFilter {
  bool show_hidden = true;
  bool only_dirs = false;
};
bool passes(const core::ssh::sftp::DirEntry& entry, const ListingFilter& filter);

// One record: `path` is `dir_text` (ending in "/") followed by the name; `collection` when that
// path is a favourite, byte for byte.
module::FileInfo to_file_info(const core::ssh::sftp::DirEntry& entry, const std::string& dir_text,
                              const std::vector<std::string>& favourites);

// The records of the entries that pass, directories first, each group by the bytes of the name.
std::vector<module::FileInfo> convert_file_entries(const Listing& entries, const std::string& dir_text,
                                                   const ListingFilter& filter,
                                                   const std::vector<std::string>& favourites);
void sort_file_infos(std::vector<module::FileInfo>& infos);

}  // namespace tty::sftp_manager
