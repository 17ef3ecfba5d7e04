#include "tty/sftp_manager/transfer/remote_archive.hpp"

#include <fmt/format.h>

#include "core/ssh/exec.hpp"
#include "tty/sftp_manager/transfer/download.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"

namespace tty::sftp_manager {

namespace {

std::optional<RemoteName> named_with_directory(const std::string& path) {
  auto remote = split_remote_path(path);
  if (!remote || remote->directory.empty()) return std::nullopt;
  return remote;
}

utils::Result<void> run(SftpClient& client, const std::string& command) {
  auto channel = [&]() -> utils::Result<core::ssh::SshChannel> {
    auto connection = client.slot.current();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->open_session_channel();
  }();
  if (!channel) return std::unexpected(channel.error());
  // tar's listing of what it packed is not wanted.
  auto out = core::ssh::exec_remote_command(*channel, command, core::ssh::bulk_deadline());
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace

std::optional<std::string> compression_command(const std::string& path) {
  auto remote = named_with_directory(path);
  if (!remote) return std::nullopt;
  const std::string prefix = remote->directory == "/" ? "/" : remote->directory + "/";
  return fmt::format("tar cvzf {} -C {} -- {}", utils::shell_quote_path(prefix + remote->name + ".tar.gz"),
                     utils::shell_quote_path(remote->directory), utils::shell_quote(remote->name));
}

std::optional<std::string> decompression_command(const std::string& path) {
  auto remote = named_with_directory(path);
  if (!remote) return std::nullopt;
  return fmt::format("tar xzf {} -C {}", utils::shell_quote_path(path), utils::shell_quote_path(remote->directory));
}

utils::Result<void> compression_file(SftpClient& client, const std::string& path) {
  auto command = compression_command(path);
  if (!command) return utils::fail(invalid_remote_path_text(path));
  utils::log::info(kLogTarget, "压缩文件->[{}]", path);
  return run(client, *command);
}

utils::Result<void> decompression_file(SftpClient& client, const std::string& path) {
  auto command = decompression_command(path);
  if (!command) return utils::fail(invalid_remote_path_text(path));
  utils::log::info(kLogTarget, "解压文件->[{}]", path);
  return run(client, *command);
}

}  // namespace tty::sftp_manager
