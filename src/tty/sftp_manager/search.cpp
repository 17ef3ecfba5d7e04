#include "tty/sftp_manager/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "core/proxy/http_connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "utils/shell_quote.hpp"
#include "utils/unicode.hpp"

namespace tty::sftp_manager {

namespace sftp = core::ssh::sftp;

namespace {
constexpr std::size_t kSearchStatsInFlight = 16;
}  // namespace

std::string find_command(std::string_view dir, std::string_view name, bool ignore_case) {
  return fmt::format("find {} {} {} -maxdepth 1 2>/dev/null", utils::shell_quote_path(dir),
                     ignore_case ? "-iname" : "-name", utils::shell_quote(utils::trim_unicode_space(name)));
}

std::vector<std::string> output_lines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const auto end = output.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(output);
      break;
    }
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    output.remove_prefix(end + 1);
  }
  return lines;
}

utils::Result<std::vector<module::FileInfo>> find_file_list(SftpClient& client, std::string_view dir,
                                                           std::string_view name, bool ignore_case,
                                                           const std::vector<std::string>& favourites) {
  const std::string command = find_command(dir, name, ignore_case);
  std::unique_ptr<sftp::SftpSession> session;
  utils::Result<core::ssh::SshChannel> channel = [&]() -> utils::Result<core::ssh::SshChannel> {
    auto connection = client.slot.current();
    if (!connection) return std::unexpected(connection.error());
    auto opened = (*connection)->open_session_channel();
    if (!opened) return opened;
    auto started = sftp::open_sftp_session(**connection);
    if (!started) return std::unexpected(started.error());
    session = std::move(*started);
    return opened;
  }();
  if (!channel) return std::unexpected(channel.error());

  auto output = core::ssh::exec_remote_command_bytes(*channel, command);
  if (!output) return std::unexpected(output.error());
  std::vector<module::FileInfo> hits;
  if (!*output) return hits;
  const std::vector<std::string> lines = output_lines(**output);

  // One request per hit would cost a round trip each; the session takes requests from many
  // callers at once, so a few workers keep several in flight. Results stay in find's order.
  std::vector<std::optional<utils::Result<sftp::FileAttributes>>> stats(lines.size());
  std::atomic<std::size_t> next{0};
  {
    const std::size_t workers = std::min<std::size_t>(kSearchStatsInFlight, lines.size());
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < lines.size(); i = next++) {
          auto attrs = session->lstat(lines[i]);
          if (!attrs) attrs = session->stat(lines[i]);
          stats[i] = std::move(attrs);
        }
      });
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    auto& attrs = *stats[i];
    if (!attrs) return std::unexpected(attrs.error());
    // The bytes were stated as sent; only the texts shown are decoded.
    const std::string path = core::proxy::decode_utf8_lossy(line);
    core::ssh::sftp::DirEntry entry;
    entry.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    entry.attrs = *attrs;
    module::FileInfo info = to_file_info(entry, "", favourites);
    info.path = path;
    info.collection = std::find(favourites.begin(), favourites.end(), line) != favourites.end();
    hits.push_back(std::move(info));
  }
  return hits;
}

}  // namespace tty::sftp_manager
