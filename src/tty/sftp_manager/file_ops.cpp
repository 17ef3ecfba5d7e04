#include "tty/sftp_manager/file_ops.hpp"

#include <fmt/format.h>

#include <span>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "tty/sftp_manager/listing_cache.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/utf8_stream.hpp"

namespace tty::sftp_manager {

namespace sftp = core::ssh::sftp;

namespace {

constexpr std::string_view kCoreTarget = "Norvik::core::ssh";

// A session for the editor commands, which hold the slot throughout. Only a connection that has
// ended is replaced (one reconnect from the panel's parameters, the new handle going into the slot
// only when a session opens on it): a refused channel or a slow answer on a live one is reported
// as it is, and the transfers running on that connection go on.
utils::Result<std::unique_ptr<sftp::SftpSession>> open_or_reconnect(SftpClient& client, ConnectionSlot::Guard& held) {
  auto connection = held.connection();
  if (!connection) return std::unexpected(connection.error());
  if (!(*connection)->is_closed()) return sftp::open_sftp_session(**connection);
  utils::log::info(kLogTarget, "reconnecting: {}", utils::log::one_line((*connection)->closed_reason()));
  auto fresh = core::ssh::connect_ssh(client.ssh_param, true);
  if (!fresh) return std::unexpected(fresh.error());
  auto session = sftp::open_sftp_session(**fresh);
  if (!session) {
    (*fresh)->disconnect();
    return std::unexpected(session.error());
  }
  held.replace(std::move(*fresh));
  return session;
}

}  // namespace

utils::Result<void> create_entry(SftpClient& client, std::string_view dir, std::string_view name, bool is_dir) {
  utils::log::info(kLogTarget, "create {}->{}", dir, name);
  auto session = open_panel_session(client);
  if (!session) return std::unexpected(session.error());
  utils::log::info(kCoreTarget, "create {}->{}", dir, name);
  const std::string path = fmt::format("{}/{}", dir, name);
  if (is_dir) return (*session)->mkdir(path);
  auto file = (*session)->open(path, sftp::open_flag::kWrite | sftp::open_flag::kCreate | sftp::open_flag::kExclusive);
  if (!file) return std::unexpected(file.error());
  file->close_in_background();
  return {};
}

std::string rename_target(std::string_view old_path, std::string_view new_name) {
  const auto slash = old_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(new_name);
  if (slash == 0) return fmt::format("/{}", new_name);
  return fmt::format("{}/{}", old_path.substr(0, slash), new_name);
}

utils::Result<bool> rename_entry(SftpClient& client, std::string_view old_path, std::string_view new_name) {
  auto session = open_panel_session(client);
  if (!session) return std::unexpected(session.error());
  const std::string target = rename_target(old_path, new_name);
  if (target == old_path) return true;
  utils::log::info(kLogTarget, "rename {}->{}", old_path, target);
  if (auto renamed = (*session)->rename(old_path, target); !renamed) return std::unexpected(renamed.error());
  listing_cache().remove_cached_listing(client.session_id, old_path);
  return true;
}

utils::Result<void> invalidate_dir_cache(SftpClient& client, std::string path, sftp::SftpSession* session,
                                         bool is_dir) {
  std::unique_ptr<sftp::SftpSession> own;
  if (session == nullptr) {
    auto opened = open_panel_session(client);
    if (!opened) return std::unexpected(opened.error());
    own = std::move(*opened);
    session = own.get();
  }
  if (auto removed = sftp::remove_remote_path(*session, path, is_dir); !removed) return removed;
  listing_cache().remove_cached_listing(client.session_id, path);
  return {};
}

std::string chmod_command(std::string_view path, bool recursive, const module::FilePermissions& permissions) {
  return core::ssh::build_chmod_command(permissions.owner, permissions.group, permissions.other, recursive,
                                        path);
}

utils::Result<void> modify_permissions(SftpClient& client, std::string_view path, bool recursive,
                                       const module::FilePermissions& permissions) {
  const std::string command = chmod_command(path, recursive, permissions);
  utils::log::info(kLogTarget, "chmod_command {}", command);
  utils::Result<core::ssh::SshChannel> channel = [&]() -> utils::Result<core::ssh::SshChannel> {
    auto connection = client.slot.current();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->open_session_channel();
  }();
  if (!channel) return std::unexpected(channel.error());
  auto ran = core::ssh::exec_remote_command(*channel, command, core::ssh::bulk_deadline());
  if (!ran) return utils::fail("修改文件权限失败:" + ran.error().message);
  return {};
}

std::string too_large_text(std::uint64_t size) {
  return fmt::format("file too large to edit: {} bytes (limit {})", size, kMaxEditableBytes);
}

utils::Result<std::string> read_content(SftpClient& client, std::string_view path) {
  auto held = client.slot.lock();
  auto session = open_or_reconnect(client, held);
  if (!session) return std::unexpected(session.error());
  auto file = (*session)->open(path, sftp::open_flag::kRead);
  if (!file) return std::unexpected(file.error());
  auto attrs = file->fstat();
  if (!attrs) return std::unexpected(attrs.error());
  if (attrs->size && *attrs->size > kMaxEditableBytes) return utils::fail(too_large_text(*attrs->size));

  sftp::SftpFileReader reader(*file);
  utils::Utf8StreamDecoder decoder;
  std::string text;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    total += *got;
    // The file grew after the stat: the cap holds whatever the size said.
    if (total > kMaxEditableBytes) return utils::fail(too_large_text(total));
    decoder.decode_into(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got), text);
  }
  text += decoder.finish();
  file->close_in_background();
  return text;
}

utils::Result<void> write_content(SftpClient& client, std::string_view path, std::string_view content) {
  auto held = client.slot.lock();
  auto session = open_or_reconnect(client, held);
  if (!session) return std::unexpected(session.error());
  auto file = (*session)->open(path, sftp::open_flag::kWrite | sftp::open_flag::kCreate | sftp::open_flag::kTruncate);
  if (!file) return std::unexpected(file.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  for (std::size_t offset = 0; offset < content.size(); offset += kContentWritePiece) {
    const std::size_t n = std::min(kContentWritePiece, content.size() - offset);
    if (auto written = file->write(offset, std::span<const std::uint8_t>(bytes + offset, n)); !written) {
      file->close_in_background();
      return written;
    }
  }
  return file->close();
}

}  // namespace tty::sftp_manager
