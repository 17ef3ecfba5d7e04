#include "service/monitor/monitor_service.hpp"

#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/session.hpp"
#include "tty/monitor/shell_history.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/utf8_stream.hpp"

namespace service {
namespace {

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::write("app", utils::log::Level::Error, utils::log::one_line(result.error().message));
  return result;
}

constexpr std::string_view kKillFailedText = "终止任务失败";

// One command line on a fresh channel of the terminal's connection, limited like every poll; a
// failed open keeps its own text.
utils::Result<std::optional<std::string>> run_remote_command(const tty::SshShell& shell, std::string_view command) {
  auto channel = shell.open_shell_channel();
  if (!channel) return std::unexpected(channel.error());
  return core::ssh::exec_remote_command(*channel, command, core::ssh::Clock::now() + core::ssh::kPollCommandLimit);
}

constexpr std::uint64_t kMaxHistoryBytes = 64ull * 1024 * 1024;

// The whole file as text, refused unless it is a regular file within the limit.
utils::Result<std::string> read_history_file(core::ssh::SshConnection& connection, const std::string& path) {
  namespace sftp = core::ssh::sftp;
  auto session = sftp::open_sftp_session(connection);
  if (!session) return std::unexpected(session.error());
  auto attrs = (*session)->stat(path);
  if (!attrs) return std::unexpected(attrs.error());
  if (!attrs->permissions || (*attrs->permissions & sftp::FileAttributes::kFileTypeMask) != 0100000)
    return utils::fail("not a regular file");
  if (attrs->size && *attrs->size > kMaxHistoryBytes) return utils::fail("file is larger than 64 MiB");
  auto file = (*session)->open(path, sftp::open_flag::kRead);
  if (!file) return std::unexpected(file.error());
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
    // A file that grew after the stat is still held to the limit.
    if (total > kMaxHistoryBytes) return utils::fail("file is larger than 64 MiB");
    decoder.decode_into(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got), text);
  }
  text += decoder.finish();
  return text;
}

}  // namespace

MonitorService::MonitorService(std::shared_ptr<tty::ShellManager> shells, std::shared_ptr<const HistoryCmdService> history)
    : shells_(std::move(shells)), history_(std::move(history)) {}

utils::Result<std::optional<tty::monitor::ResourceSummary>> MonitorService::brief_resource_info(
    const tty::ChannelToken& channel) const {
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<std::optional<tty::monitor::ResourceSummary>>(std::unexpected(shell.error()));
  return logged((*shell)->samples()->read(tty::monitor::brief_resource_info));
}

utils::Result<std::optional<tty::monitor::MonitorChartData>> MonitorService::brief_resource_info_list(
    const tty::ChannelToken& channel) const {
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<std::optional<tty::monitor::MonitorChartData>>(std::unexpected(shell.error()));
  return logged((*shell)->samples()->read(tty::monitor::resource_chart));
}

utils::Result<std::vector<tty::monitor::ProcessRow>> MonitorService::process_tree(
    const tty::ChannelToken& channel, const std::optional<std::string>& task) const {
  using Rows = std::vector<tty::monitor::ProcessRow>;
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<Rows>(std::unexpected(shell.error()));
  auto top = run_remote_command(**shell, tty::monitor::kTopCommand);
  if (!top) return logged<Rows>(std::unexpected(top.error()));
  auto ps = run_remote_command(**shell, tty::monitor::kPsCommand);
  if (!ps) return logged<Rows>(std::unexpected(ps.error()));
  if (!*top || !*ps) return logged<Rows>(utils::fail(std::string(tty::monitor::kProcessListFailedText)));
  return tty::monitor::parse_process_list(**top, **ps, task);
}

utils::Result<void> MonitorService::kill_task(const tty::ChannelToken& channel, const std::string& pid,
                                              bool hard) const {
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<void>(std::unexpected(shell.error()));
  if (!utils::is_valid_pid(pid)) return logged<void>(utils::fail(std::string(kKillFailedText)));
  auto opened = (*shell)->open_shell_channel();
  if (!opened) return logged<void>(std::unexpected(opened.error()));
  const std::string command = (hard ? "kill -9 " : "kill ") + utils::shell_quote(pid);
  auto out = core::ssh::exec_remote_command(*opened, command, core::ssh::Clock::now() + core::ssh::kPollCommandLimit);
  if (!out) return logged<void>(utils::fail(std::string(kKillFailedText)));
  return {};
}

utils::Result<std::vector<tty::monitor::UserLoginRecord>> MonitorService::user_login_info(
    const tty::ChannelToken& channel, const tty::monitor::LoginFilters& filters,
    std::optional<std::uint64_t> limit) const {
  using Records = std::vector<tty::monitor::UserLoginRecord>;
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<Records>(std::unexpected(shell.error()));
  auto who = run_remote_command(**shell, tty::monitor::who_command());
  if (!who) return logged<Records>(std::unexpected(who.error()));
  auto last = run_remote_command(**shell, tty::monitor::last_command(limit));
  if (!last) return logged<Records>(std::unexpected(last.error()));
  // A failing lastb is dropped (its text is then absent); a channel that does not open still fails.
  auto lastb_channel = (*shell)->open_shell_channel();
  if (!lastb_channel) return logged<Records>(std::unexpected(lastb_channel.error()));
  auto lastb = core::ssh::exec_remote_command(*lastb_channel, tty::monitor::lastb_command(limit),
                                              core::ssh::Clock::now() + core::ssh::kPollCommandLimit);
  const std::optional<std::string> failed = lastb ? *lastb : std::nullopt;
  utils::time::SystemClock clock;
  return tty::monitor::parse_login_records(who->value_or(""), last->value_or(""), failed, filters, limit, clock);
}

utils::Result<std::vector<tty::monitor::NetConnection>> MonitorService::traffic_analysis(
    const tty::ChannelToken& channel, const std::optional<std::string>& pid,
    const std::optional<std::string>& port) const {
  using Groups = std::vector<tty::monitor::NetConnection>;
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<Groups>(std::unexpected(shell.error()));
  auto snapshots = run_remote_command(**shell, tty::monitor::kTrafficSnapshotCommand);
  if (!snapshots) return logged<Groups>(std::unexpected(snapshots.error()));
  auto sockets = run_remote_command(**shell, tty::monitor::kSocketTableCommand);
  if (!sockets) return logged<Groups>(std::unexpected(sockets.error()));
  // A command that printed nothing at all reads as an empty listing.
  return tty::monitor::analyse_traffic(snapshots->value_or(""), sockets->value_or(""), pid, port);
}

utils::Result<void> MonitorService::sync_history(const tty::ChannelToken& channel, const std::string& history_file,
                                                 const std::string& session_id) const {
  auto shell = shells_->ssh_shell(channel);
  if (!shell) return logged<void>(std::unexpected(shell.error()));
  utils::log::info(tty::kSshShellTarget, "同步历史命令:[{}]", history_file);
  auto connection = (*shell)->connection()->get();
  if (!connection) return logged<void>(utils::fail(std::string(core::ssh::kNotRunningText)));
  auto text = read_history_file(*connection, history_file);
  if (!text) {
    utils::log::error(tty::kSshShellTarget, "处理历史命令失败：{}", text.error().message);
    return logged<void>(utils::fail("处理历史命令失败 " + text.error().message));
  }
  std::vector<module::AddHistoryCmdDTO> records;
  for (auto& cmd : tty::monitor::parse_shell_history(*text)) records.push_back({std::move(cmd), "0", session_id});
  return logged(history_->replace_history_cmds(session_id, records));
}

}  // namespace service
