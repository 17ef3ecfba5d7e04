#pragma once
// Entries copied in one panel, pasted into a directory of a panel. Within one panel the server
// copies each entry itself; between two panels each entry streams from the sending server to the
// receiving one through two SFTP sessions (a folder packed by tar on the way), never through a local
// file. A paste reports to the receiving panel and cannot be cancelled.
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/connection.hpp"
#include "core/ssh/sftp/session.hpp"
#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

// Names tried for a taken target: "-副本" before the extension, then "-副本(2)" to "-副本(20)".
inline constexpr int kMaxCopyNames = 20;

// The `n`-th name for a copy of `name` (1 gives "-副本", n > 1 "-副本(n)"). The extension is what
// follows the last dot unless that dot starts the name: archive.tar.gz → archive.tar-副本.gz.
std::string copy_name(const std::string& name, int n);

// tar's rename of the first member component to `new_name`, leaving link targets alone ("S"); the
// expression's own "\", "&" and "|" are escaped and a newline is written "\n".
std::string rename_expression(const std::string& new_name);

// `cp -r '<path>' '<receive_dir>'`.
std::string cp_command(const std::string& path, const std::string& receive_dir);
// Packs `name` of `directory` into `archive` (a name in `directory`), on the sending server.
std::string collect_command(const std::string& directory, const std::string& archive, const std::string& name);

// `target` when nothing is there, else the first free copy name beside it; any other failure of
// the check, or twenty taken names, is an error.
utils::Result<std::string> unique_target_path(core::ssh::sftp::SftpSession& session, const std::string& target);

// Runs `collect_command` on a channel of `connection`, as long as the packing takes; a cancel of
// transfer `id` ends it on the server (the run then fails).
utils::Result<void> collect_tar_gz(core::ssh::SshConnection& connection, const std::string& directory,
                                   const std::string& archive, const std::string& name, const std::string& id);

// The same panel: one remote copy per item. Items that fail are reported and the rest go on.
utils::Result<void> cp_files(SftpClient& client, const std::string& receive_dir,
                             const std::vector<module::ReceiveFileDto>& items);
// Two panels: the items one after another; the first failure ends the paste.
utils::Result<void> send_files(const std::string& receive_dir, const std::vector<module::ReceiveFileDto>& items,
                               SftpClient& receiver, SftpClient& sender);

}  // namespace tty::sftp_manager
