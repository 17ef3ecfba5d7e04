#include "tty/terminal/ssh_shell.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "utils/random.hpp"
#include "tty/terminal/worker.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/utf8_stream.hpp"

namespace tty {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = kSshShellTarget;
constexpr std::string_view kCoreSshTarget = "Norvik::core::ssh";
constexpr std::string_view kTerminalType = "xterm-256color";
constexpr std::string_view kX11Display = "localhost:0.0";
// Channel events handled before the inbox is looked at again, so heavy output never delays a
// keystroke or a Close for long.
constexpr int kEventsPerRound = 64;
// Output read in one round leaves as one "shell-rx" event, up to this size: a stream of small
// reads then costs the tab a few large events instead of many small ones. The round ends as soon
// as the channel has nothing queued, so a lone echo to a tab that has consumed everything goes out
// at once.
constexpr std::size_t kMaxEventBytes = 64 * 1024;
// A flood reaches the reader as a stream of small packets, each a round of its own: sent one by
// one they cost the page a delivery each, and a key pressed meanwhile waits behind all of them.
// So while the tab still has output it has not consumed, a round's output is kept back and
// gathered with what follows, until the tab has caught up or this long has passed. A tab that has
// consumed everything gets its output at once, as before.
constexpr auto kGatherWhileBusy = std::chrono::milliseconds(5);

std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string script_dir_of(const std::string& home) {
  return fmt::format("{}/.norvik/com_script/{}", home, kScriptVersion);
}

}  // namespace

SshShell::SshShell(module::SshParam param, ConnectionLease lease, ChannelToken token, SshShellOptions options)
    : param_(std::move(param)),
      connection_key_(lease.key()),
      connection_(lease.client()),
      lease_(std::move(lease)),
      token_(token),
      options_(std::move(options)) {}

utils::Result<void> SshShell::send(ShellMsg msg) { return input_.send(std::move(msg)); }

void SshShell::release_connection() {
  std::lock_guard lock(lease_mutex_);
  lease_.release();
}

utils::Result<core::ssh::SshChannel> SshShell::open_shell_channel() const {
  auto connection = connection_ ? connection_->get() : nullptr;
  if (!connection) return utils::fail(std::string(core::ssh::kNotRunningText));
  return connection->open_session_channel();
}

std::optional<std::string> SshShell::find_home() const {
  auto channel = open_shell_channel();
  if (!channel) {
    utils::log::error(kTarget, "获取Channel失败: {}", channel.error().message);
    return std::nullopt;
  }
  auto out = core::ssh::exec_remote_command(*channel, "echo $HOME");
  if (!out) {
    utils::log::error(kTarget, "获取HOME目录失败: {}", out.error().message);
    return std::nullopt;
  }
  std::string home = *out ? trim(**out) : std::string();
  if (home.empty()) {
    utils::log::error(kTarget, "获取HOME目录为空");
    return std::nullopt;
  }
  return home;
}

utils::Result<void> SshShell::upload(const utils::Result<std::filesystem::path>& local,
                                     const std::string& remote_dir) const {
  if (!local) return std::unexpected(local.error());
  auto connection = connection_ ? connection_->get() : nullptr;
  if (!connection) return utils::fail(std::string(core::ssh::kNotRunningText));
  auto session = core::ssh::sftp::open_sftp_session(*connection);
  if (!session) return std::unexpected(session.error());
  return core::ssh::sftp::transfer_file(**session, remote_dir, local->string());
}

utils::Result<void> SshShell::install_init_script(const std::string& script_dir) const {
  const std::string remote_script = script_dir + "/init.sh";
  {
    auto channel = open_shell_channel();
    if (!channel) return std::unexpected(channel.error());
    auto exists = core::ssh::remote_path_exists(*channel, remote_script, false);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      utils::log::info(kTarget, "init.sh 已存在，跳过上传");
      return {};
    }
  }
  utils::log::info(kTarget, "上传 init.sh 初始化脚本");
  {
    // The home directory comes from the server: every value derived from it is quoted.
    auto channel = open_shell_channel();
    if (!channel) return std::unexpected(channel.error());
    auto made = core::ssh::exec_remote_command(*channel, "mkdir -p " + utils::shell_quote_path(script_dir) + " ");
    if (!made) return std::unexpected(made.error());
  }
  if (auto uploaded = upload(options_.scripts.init_script, script_dir); !uploaded) return uploaded;
  auto channel = open_shell_channel();
  if (!channel) return std::unexpected(channel.error());
  auto chmod = core::ssh::exec_remote_command(*channel, "chmod +x " + utils::shell_quote_path(remote_script));
  if (!chmod) return std::unexpected(chmod.error());
  return {};
}

utils::Result<void> SshShell::install_monitor_scripts(const std::string& script_dir) const {
  {
    auto channel = open_shell_channel();
    if (!channel) return std::unexpected(channel.error());
    auto exists = core::ssh::remote_path_exists(*channel, script_dir + "/mon_script", true);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      utils::log::info(kTarget, "mon_script 已存在，跳过上传");
      return {};
    }
  }
  utils::log::info(kTarget, "上传监控脚本 mon_script");
  if (!options_.scripts.monitor_archive) return std::unexpected(options_.scripts.monitor_archive.error());
  {
    auto channel = open_shell_channel();
    if (!channel) return std::unexpected(channel.error());
    auto made = core::ssh::exec_remote_command(*channel, "mkdir -p " + utils::shell_quote_path(script_dir) + " ");
    if (!made) return std::unexpected(made.error());
  }
  if (auto uploaded = upload(options_.scripts.monitor_archive, script_dir); !uploaded) return uploaded;
  const std::string archive = fmt::format("{}/norvik_comscript_{}.tar.gz", script_dir, kScriptVersion);
  utils::log::info(kCoreSshTarget, "remote_path [{}]", archive);
  utils::log::info(kCoreSshTarget, "extract_to [{}]", script_dir);
  const std::string command =
      fmt::format("tar xzf {} -C {}", utils::shell_quote_path(archive), utils::shell_quote_path(script_dir));
  utils::log::debug(kCoreSshTarget, "{}", command);
  auto channel = open_shell_channel();
  if (!channel) return std::unexpected(channel.error());
  auto extracted = core::ssh::exec_remote_command(*channel, command);
  if (!extracted) return std::unexpected(extracted.error());
  return {};
}

utils::Result<void> SshShell::run() {
  // Input sent since the shell was made waits in the inbox and goes out, in order, after the
  // login script.
  auto inbox = input_.open();
  InboxCloser closer(inbox);
  // The monitor (when started) belongs to this run: stopped and joined when the run ends.
  std::jthread monitor;

  if (options_.init_shell_enabled || options_.monitor_enabled) {
    if (auto home = find_home()) {
      const std::string script_dir = script_dir_of(*home);
      if (options_.init_shell_enabled) {
        if (auto installed = install_init_script(script_dir); !installed) {
          utils::log::error(kTarget, "init脚本上传失败{}", utils::log::one_line(installed.error().message));
        } else {
          utils::log::info(kTarget, "初始化Shell脚本成功");
          auto channel = open_shell_channel();
          if (!channel) return std::unexpected(channel.error());
          auto out = core::ssh::exec_remote_command(*channel, fmt::format("bash ~/.norvik/com_script/{}/init.sh", kScriptVersion));
          if (!out)
            utils::log::error(kTarget, "init脚本初始化失败{}", utils::log::one_line(out.error().message));
          else if (*out)
            utils::log::info(kTarget, "init脚本初始化情况 {}", utils::log::one_line(**out));
        }
      }
      if (options_.monitor_enabled) {
        if (auto installed = install_monitor_scripts(script_dir); !installed) {
          utils::log::error(kTarget, "监控脚本上传失败{}", utils::log::one_line(installed.error().message));
        } else if (options_.monitor) {
          monitor = std::jthread([starter = options_.monitor, home = *home, client = connection_,
                                  samples = samples_](std::stop_token stop) { starter(home, client, samples, stop); });
        }
      }
    }
  }

  auto channel = open_shell_channel();
  if (!channel) return std::unexpected(channel.error());
  if (auto pty = channel->request_pty(kTerminalType, param_.tty_size.cols, param_.tty_size.rows); !pty) return pty;
  if (param_.x11 && *param_.x11) {
    utils::log::info(kTarget, "开始请求X11转发 (使用DISPLAY={})...", kX11Display);
    auto x11 = channel->request_x11(utils::random_hex_id(), 0, false);
    if (x11)
      utils::log::info(kTarget, "X11转发请求成功！");
    else
      utils::log::error(kTarget, "X11转发请求失败: {}", x11.error().message);
  }
  if (auto shell = channel->request_shell(); !shell) return shell;

  auto served = serve(*channel, *inbox);
  if (!served) return served;
  utils::log::info(kTarget, "会话退出");
  return {};
}

utils::Result<void> SshShell::serve(core::ssh::SshChannel& channel, ShellInbox& inbox) const {
  utils::Utf8StreamDecoder decoder;
  // Input taken from the inbox that the channel's window has not taken yet.
  std::string outgoing = param_.login_shell.value_or(std::string());
  bool exited = false;
  Clock::time_point drain_until{};
  // Decoded output of the current round, not emitted yet, and what was kept back of earlier
  // rounds while the tab was busy (see kGatherWhileBusy).
  std::string text;
  bool gathering = false;
  Clock::time_point gather_until{};
  auto flush_output = [&] {
    if (text.empty()) return;
    emit_rx(0, std::move(text));
    text = std::string();
  };

  auto end_of_channel = [&] {
    // Input is refused before the notice goes out, so a keystroke sent once the tab shows it gets
    // "断开连接" instead of vanishing into a run that is over.
    inbox.close();
    text += decoder.finish();
    flush_output();
    emit_rx(1, std::string(kChannelClosedNotice));
  };
  auto push_outgoing = [&] {
    if (outgoing.empty()) return;
    auto taken = channel.try_write(outgoing);
    if (!taken) {
      utils::log::error(kTarget, "Error sending combined message: {}", taken.error().message);
      outgoing.clear();
      return;
    }
    outgoing.erase(0, *taken);
  };

  // Lent to the inbox while the loop sleeps with nothing left to send: a keystroke then goes
  // from the command's thread straight to the channel, which wakes only the connection.
  const ShellInbox::DirectWriter direct = [&channel](std::string& bytes) {
    auto taken = channel.try_write(bytes);
    if (!taken) {
      utils::log::error(kTarget, "Error sending combined message: {}", taken.error().message);
      bytes.clear();
      return;
    }
    bytes.erase(0, *taken);
  };

  const CreditWindow& credit = this->credit();
  // Lent to the channel while the loop sleeps and the tab has consumed everything sent to it: an
  // echo then goes from the connection's thread straight to the tab. Output that finds the tab
  // still busy is left to this thread, which gathers it into larger events.
  const core::ssh::SshChannel::DirectReader take_output = [&](std::string_view bytes) {
    if (credit.in_flight() != 0) return false;
    decoder.decode_into(bytes, text);
    flush_output();
    return true;
  };
  struct ReaderLoan {
    core::ssh::SshChannel& channel;
    ReaderLoan(core::ssh::SshChannel& to, const core::ssh::SshChannel::DirectReader* reader) : channel(to) {
      channel.lend_reader(reader);
    }
    ~ReaderLoan() { channel.lend_reader(nullptr); }
  };

  for (;;) {
    push_outgoing();

    // While the tab holds a window of unconsumed output the channel is not read: its queue fills,
    // the connection stops taking its data, its window stays shut and the server holds the rest
    // (the remote program blocks on its write). Input, resizes and Close are served meanwhile, and
    // the connection's other channels are not touched.
    bool paused = !credit.open();
    for (int handled = 0; handled < kEventsPerRound && !paused; ++handled) {
      auto event = channel.try_next();
      if (!event) break;
      switch (event->kind) {
        case core::ssh::ChannelEvent::Kind::Data:
          if (event->is_stderr) break;  // a PTY merges both streams; extended data is not shown
          decoder.decode_into(std::move(event->data), text);
          if (text.size() >= kMaxEventBytes) {
            flush_output();
            paused = !credit.open();
          }
          if (exited) drain_until = Clock::now() + options_.exit_drain;
          break;
        case core::ssh::ChannelEvent::Kind::ExitStatus:
          // Servers may send the status before the last output: keep reading until the channel
          // ends, or until nothing has come for a while.
          exited = true;
          drain_until = Clock::now() + options_.exit_drain;
          break;
        case core::ssh::ChannelEvent::Kind::Eof:
          if (exited) {
            end_of_channel();
            return {};
          }
          break;
        case core::ssh::ChannelEvent::Kind::Close:
        case core::ssh::ChannelEvent::Kind::ConnectionClosed:
          end_of_channel();
          return {};
        case core::ssh::ChannelEvent::Kind::ExitSignal: break;
      }
    }
    if (text.empty()) {
      gathering = false;
    } else if (credit.in_flight() == 0 || (gathering && Clock::now() >= gather_until)) {
      flush_output();
      gathering = false;
    } else if (!gathering) {
      gathering = true;
      gather_until = Clock::now() + kGatherWhileBusy;
    }
    paused = !credit.open();

    for (auto& msg : inbox.take_all()) {
      if (auto* data = std::get_if<shell_msg::Data>(&msg)) {
        outgoing += data->bytes;
        push_outgoing();
      } else if (auto* size = std::get_if<shell_msg::Resize>(&msg)) {
        if (auto changed = channel.change_pty_size(size->cols, size->rows); !changed)
          utils::log::error(kTarget, "Error changing window size: {}", changed.error().message);
      } else {
        // Closing releases the channel at once; nothing more can be read from it.
        channel.close();
        end_of_channel();
        return {};
      }
    }

    int timeout = -1;
    // Output the channel still holds is not given up for a tab that is slow to consume it.
    if (exited && paused) drain_until = Clock::now() + options_.exit_drain;
    if (exited && !paused) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - Clock::now()).count();
      if (left <= 0) {
        end_of_channel();
        return {};
      }
      timeout = static_cast<int>(left) + 1;
    }
    if (gathering) {
      // Rounded up, so the wake-up never comes a little before the moment and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(gather_until - Clock::now()).count();
      const int wait = left > 0 ? static_cast<int>(left) : 0;
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    struct pollfd fds[4] = {{inbox.wake_fd(), POLLIN, 0},
                            {paused ? credit.ready_fd() : channel.readable_fd(), POLLIN, 0},
                            {-1, POLLIN, 0},
                            {gathering ? credit.drained_fd() : -1, POLLIN, 0}};
    if (!outgoing.empty()) fds[2].fd = channel.writable_fd();
    ShellInbox::Loan loan(inbox, outgoing.empty() ? &direct : nullptr);
    // After an exit the drain's deadline follows the output, which this thread must see.
    ReaderLoan reader_loan(channel, paused || exited ? nullptr : &take_output);
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR)
      return utils::fail(std::string("waiting for the terminal failed: ") + std::strerror(errno));
  }
}

utils::Result<void> spawn_ssh_shell_worker(std::shared_ptr<SshShell> shell, const WorkerStarter& start) {
  utils::log::info(kSshShellTarget, "Starting thread for {}", shell->ssh_param().ip);
  return start(std::move(shell), WorkerStyle{std::string(kSshShellTarget), true});
}

}  // namespace tty
