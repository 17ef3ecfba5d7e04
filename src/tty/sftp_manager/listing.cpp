#include "tty/sftp_manager/listing.hpp"

#include <algorithm>

#include "core/ssh/sftp/open.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"

namespace tty::sftp_manager {

namespace sftp = core::ssh::sftp;

utils::Result<std::unique_ptr<sftp::SftpSession>> open_panel_session(const ConnectionSlot::Guard& held) {
  auto connection = held.connection();
  if (!connection) return std::unexpected(connection.error());
  return sftp::open_sftp_session(**connection);
}

utils::Result<std::unique_ptr<sftp::SftpSession>> open_panel_session(SftpClient& client) {
  // The version wait can take seconds on a busy link: the other commands of the panel do not wait
  // for it.
  auto connection = client.slot.current();
  if (!connection) return std::unexpected(connection.error());
  return sftp::open_sftp_session(**connection);
}

utils::Result<Listing> read_dir_entries(SftpClient& client, std::string_view path) {
  auto session = open_panel_session(client);
  if (!session) return std::unexpected(session.error());
  utils::log::info(kLogTarget, "Fetching entries from SFTP");
  auto entries = (*session)->read_dir(path);
  if (!entries) return std::unexpected(entries.error());
  std::erase_if(*entries, [](const sftp::DirEntry& e) { return e.name == "." || e.name == ".."; });
  return std::move(*entries);
}

std::string entry_type(const sftp::FileAttributes& attrs) {
  if (!attrs.permissions) return "other";
  switch (*attrs.permissions & sftp::FileAttributes::kFileTypeMask) {
    case 0040000: return "dir";
    case 0100000: return "file";
    case 0120000: return "symlink";
    default: return "other";
  }
}

namespace {
std::vector<std::string> class_list(std::uint32_t mode, std::uint32_t read, std::uint32_t write, std::uint32_t exec) {
  std::vector<std::string> out;
  if (mode & read) out.emplace_back("read");
  if (mode & write) out.emplace_back("write");
  if (mode & exec) out.emplace_back("exec");
  return out;
}
}  // namespace

module::FilePermissions permissions_of(std::uint32_t mode) {
  return module::FilePermissions{.other = class_list(mode, 04, 02, 01),
                                 .group = class_list(mode, 040, 020, 010),
                                 .owner = class_list(mode, 0400, 0200, 0100)};
}

std::string permissions_text(const sftp::FileAttributes& attrs) {
  if (!attrs.permissions) return std::string(9, '-');
  static constexpr char kLetters[] = "rwx";
  std::string out(9, '-');
  for (int i = 0; i < 9; ++i) {
    if (*attrs.permissions & (0400u >> i)) out[i] = kLetters[i % 3];
  }
  return out;
}

bool passes(const sftp::DirEntry& entry, const ListingFilter& filter) {
  if (filter.only_dirs && entry_type(entry.attrs) != "dir") return false;
  if (!filter.show_hidden && !entry.name.empty() && entry.name.front() == '.') return false;
  return true;
}

module::FileInfo to_file_info(const sftp::DirEntry& entry, const std::string& dir_text,
                              const std::vector<std::string>& favourites) {
  module::FileInfo info;
  info.path = dir_text + entry.name;
  info.name = entry.name;
  info.size = entry.attrs.size;
  info.type = entry_type(entry.attrs);
  if (entry.attrs.mtime) {
    info.modify_date = utils::time::format_local_datetime(utils::DateTime::from_unix_seconds(*entry.attrs.mtime));
  }
  info.permissions = permissions_of(entry.attrs.permissions.value_or(0) & 0777);
  info.permissions_str = permissions_text(entry.attrs);
  info.collection = std::find(favourites.begin(), favourites.end(), *info.path) != favourites.end();
  return info;
}

void sort_file_infos(std::vector<module::FileInfo>& infos) {
  std::stable_sort(infos.begin(), infos.end(), [](const module::FileInfo& a, const module::FileInfo& b) {
    const bool a_dir = a.type == "dir", b_dir = b.type == "dir";
    if (a_dir != b_dir) return a_dir;
    return a.name.value_or("") < b.name.value_or("");  // std::string compares bytes as unsigned
  });
}

std::vector<module::FileInfo> convert_file_entries(const Listing& entries, const std::string& dir_text,
                                                   const ListingFilter& filter,
                                                   const std::vector<std::string>& favourites) {
  std::vector<module::FileInfo> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    if (passes(entry, filter)) out.push_back(to_file_info(entry, dir_text, favourites));
  }
  sort_file_infos(out);
  return out;
}

}  // namespace tty::sftp_manager
