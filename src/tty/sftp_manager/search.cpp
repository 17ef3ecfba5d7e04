#include "tty/sftp_manager/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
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

std::string find_printf_command(std::string_view dir, std::string_view name, bool ignore_case) {
  return fmt::format("find {} {} {} -maxdepth 1 -printf {} 2>/dev/null", utils::shell_quote_path(dir),
                     ignore_case ? "-iname" : "-name", utils::shell_quote(utils::trim_unicode_space(name)),
                     utils::shell_quote("%y %m %s %T@ %p\\0"));
}

namespace {

// The next field up to a space, taken off `rest`; none when there is no space or the field is empty.
std::optional<std::string_view> take_field(std::string_view& rest) {
  const auto space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view field = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return field;
}

template <typename Number>
std::optional<Number> digits_of(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  Number value = 0;
  for (char c : text) {
    const int digit = c - '0';
    if (digit < 0 || digit >= base) return std::nullopt;
    if (value > (std::numeric_limits<Number>::max() - static_cast<Number>(digit)) / static_cast<Number>(base))
      return std::nullopt;
    value = value * static_cast<Number>(base) + static_cast<Number>(digit);
  }
  return value;
}

// find's %y letters as the file-type bits of st_mode. find's "?" (the entry could not be stated)
// and "U" (a type it does not know) have none: such a record sends the search the SFTP way.
std::optional<std::uint32_t> type_bits(std::string_view letter) {
  if (letter.size() != 1) return std::nullopt;
  switch (letter.front()) {
    case 'f': return 0100000;
    case 'd': return 0040000;
    case 'l': return 0120000;
    case 'b': return 0060000;
    case 'c': return 0020000;
    case 'p': return 0010000;
    case 's': return 0140000;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<FoundEntry> parse_found_record(std::string_view record) {
  std::string_view rest = record;
  const auto type = take_field(rest);
  const auto mode = take_field(rest);
  const auto size = take_field(rest);
  const auto mtime = take_field(rest);
  if (!type || !mode || !size || !mtime || rest.empty()) return std::nullopt;
  const auto type_mode = type_bits(*type);
  const auto permission_bits = digits_of<std::uint32_t>(*mode, 8);
  const auto bytes = digits_of<std::uint64_t>(*size, 10);
  // Seconds, then a fraction; a time before 1970 is left to the SFTP way.
  const auto seconds = digits_of<std::uint64_t>(mtime->substr(0, mtime->find('.')), 10);
  if (!type_mode || !permission_bits || *permission_bits > 07777 || !bytes || !seconds) return std::nullopt;
  if (const auto dot = mtime->find('.'); dot != std::string_view::npos && !digits_of<std::uint64_t>(mtime->substr(dot + 1), 10))
    return std::nullopt;
  FoundEntry entry;
  entry.path = std::string(rest);
  entry.attrs.size = *bytes;
  entry.attrs.permissions = *type_mode | *permission_bits;
  // The SFTP server sends the time as 32 bits, cut the same way.
  entry.attrs.mtime = static_cast<std::uint32_t>(*seconds);
  return entry;
}

std::optional<std::vector<FoundEntry>> parse_found_records(std::string_view output) {
  std::vector<FoundEntry> entries;
  while (!output.empty()) {
    const auto end = output.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    auto entry = parse_found_record(output.substr(0, end));
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
    output.remove_prefix(end + 1);
  }
  return entries;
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

namespace {

module::FileInfo hit_info(const std::string& raw_path, const sftp::FileAttributes& attrs,
                          const std::vector<std::string>& favourites) {
  // The bytes were stated as sent; only the texts shown are decoded.
  const std::string path = core::proxy::decode_utf8_lossy(raw_path);
  core::ssh::sftp::DirEntry entry;
  entry.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  entry.attrs = attrs;
  module::FileInfo info = to_file_info(entry, "", favourites);
  info.path = path;
  info.collection = std::find(favourites.begin(), favourites.end(), raw_path) != favourites.end();
  return info;
}

// The hits printed with their attributes; none when this server's `find` could not (the command
// failed, or printed something that is not all records).
std::optional<std::vector<module::FileInfo>> search_with_attributes(SftpClient& client, std::string_view dir,
                                                                    std::string_view name, bool ignore_case,
                                                                    const std::vector<std::string>& favourites) {
  auto channel = [&]() -> utils::Result<core::ssh::SshChannel> {
    auto connection = client.slot.current();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->open_session_channel();
  }();
  if (!channel) return std::nullopt;
  auto output = core::ssh::exec_remote_command_bytes(*channel, find_printf_command(dir, name, ignore_case));
  if (!output) return std::nullopt;
  std::vector<module::FileInfo> hits;
  if (!*output) return hits;
  auto entries = parse_found_records(**output);
  if (!entries) return std::nullopt;
  hits.reserve(entries->size());
  for (const FoundEntry& entry : *entries) hits.push_back(hit_info(entry.path, entry.attrs, favourites));
  return hits;
}

// `find` for the names, then an LSTAT (else STAT) of each over SFTP.
utils::Result<std::vector<module::FileInfo>> search_then_stat(SftpClient& client, std::string_view dir,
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
    auto& attrs = *stats[i];
    if (!attrs) return std::unexpected(attrs.error());
    hits.push_back(hit_info(lines[i], *attrs, favourites));
  }
  return hits;
}

}  // namespace

utils::Result<std::vector<module::FileInfo>> find_file_list(SftpClient& client, std::string_view dir,
                                                           std::string_view name, bool ignore_case,
                                                           const std::vector<std::string>& favourites) {
  if (auto hits = search_with_attributes(client, dir, name, ignore_case, favourites)) return std::move(*hits);
  return search_then_stat(client, dir, name, ignore_case, favourites);
}

}  // namespace tty::sftp_manager
