#include "tty/monitor/sampler.hpp"

#include <condition_variable>
#include <mutex>

#include "core/ssh/exec.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"

namespace tty::monitor {
namespace {

using namespace std::chrono_literals;

void append_double_quoted(std::string& out, std::string_view path) {
  out += '"';
  for (char c : path) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string sampler_command_line(std::string_view home) {
  const std::string dir = std::string(home) + "/.norvik/com_script/" + std::string(kScriptVersion) + "/mon_script";
  std::string line = "bash ";
  append_double_quoted(line, dir + "/info.sh");
  line += " cpu fs_size fs_stats memory network_stats os time > /dev/null && cat ";
  append_double_quoted(line, dir + "/output.stats");
  return line;
}

void run_sampler(const std::string& command_line, const SamplerSteps& steps, SampleHistory& history,
                 std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (steps.closed()) {
      utils::log::info(kSshShellTarget, "SSH会话已关闭，停止资源监控");
      break;
    }
    auto started = steps.open(command_line);
    if (!started) {
      if (stop.stop_requested()) break;
      utils::log::error(kSshShellTarget, "监控任务开启 Channel 失败: {}", started.error().message);
      if (!steps.pause(5s)) break;
      continue;
    }
    auto output = (*started)();
    if (stop.stop_requested()) break;
    if (!output) {
      utils::log::error(kSshShellTarget, "监控命令执行失败: {}", utils::log::one_line(output.error().message));
      if (!steps.pause(2s)) break;
    } else if (*output) {
      // Parsed outside the history's lock: readers on the UI thread never wait for it.
      auto sample = parse_system_info(**output);
      if (sample)
        history.push(std::move(*sample));
      else if (!blank(**output))
        utils::log::error(kSshShellTarget, "监控数据解析失败: {}, 原数据: {}", utils::log::one_line(sample.error().message),
                          utils::log::one_line(**output));
    }
    if (!steps.pause(2s)) break;
  }
  utils::log::info(kSshShellTarget, "资源监控任务已退出");
}

SamplerSteps connection_steps(std::shared_ptr<core::ssh::SharedClient> connection, std::stop_token stop) {
  SamplerSteps steps;
  steps.closed = [connection] {
    auto current = connection->get();
    return !current || current->is_closed();
  };
  steps.open = [connection](const std::string& line) -> utils::Result<StartedCommand> {
    auto current = connection->get();
    if (!current) return utils::fail(std::string(core::ssh::kNotRunningText));
    auto channel = current->open_session_channel();
    if (!channel) return std::unexpected(channel.error());
    auto shared = std::make_shared<core::ssh::SshChannel>(std::move(*channel));
    return StartedCommand([shared, line] {
      return core::ssh::exec_remote_command(*shared, line, core::ssh::Clock::now() + core::ssh::kPollCommandLimit);
    });
  };
  // One waiter per sampler: the pause ends early only through the stop token.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable_any>>();
  steps.pause = [gate, stop](std::chrono::milliseconds how_long) {
    std::unique_lock lock(gate->first);
    gate->second.wait_for(lock, stop, how_long, [] { return false; });
    return !stop.stop_requested();
  };
  return steps;
}

void start_sampling(const std::string& home, std::shared_ptr<core::ssh::SharedClient> connection,
                    std::shared_ptr<SampleHistory> history, std::stop_token stop) {
  const std::string line = sampler_command_line(home);
  run_sampler(line, connection_steps(std::move(connection), stop), *history, stop);
}

}  // namespace tty::monitor
