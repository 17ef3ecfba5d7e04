#pragma once
// The sampling cycle of a monitored terminal: run the installed script on a fresh exec channel,
// read back the sample it wrote, keep it in the terminal's history, pause, again. It ends when the
// connection closes or when its terminal's run ends (the stop token).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/ssh/shared_client.hpp"
#include "tty/monitor/sample_history.hpp"
#include "utils/error.hpp"

namespace tty::monitor {

// bash "<home>/.norvik/com_script/V9/mon_script/info.sh" cpu … time > /dev/null && cat "<…>/output.stats"
// Both paths are double-quoted words with \ before ", $, ` and \.
std::string sampler_command_line(std::string_view home);

// The script's command on its open channel, run by calling it. A stop waits for a command in
// flight; the exec limit of 30 s bounds that wait (a sample takes about a second).
using StartedCommand = std::function<utils::Result<std::optional<std::string>>()>;

// What one cycle does, as small steps so the cycle can be driven without a server.
struct SamplerSteps {
  std::function<bool()> closed;                                          // the connection is gone
  std::function<utils::Result<StartedCommand>(const std::string&)> open;  // a channel running the line
  // Waits `how_long`; false when the sampler was stopped meanwhile.
  std::function<bool(std::chrono::milliseconds)> pause;
};

// Runs cycles until the connection closes or `stop` fires; logs as the terminal's shell.
void run_sampler(const std::string& command_line, const SamplerSteps& steps, SampleHistory& history,
                 std::stop_token stop);

// The steps over a real connection, every exec limited to 30 s, pauses cut short by `stop`.
SamplerSteps connection_steps(std::shared_ptr<core::ssh::SharedClient> connection, std::stop_token stop);

// The monitor starter of an SSH terminal: samples into `history` until the connection closes or
// the run ends.
void start_sampling(const std::string& home, std::shared_ptr<core::ssh::SharedClient> connection,
                    std::shared_ptr<SampleHistory> history, std::stop_token stop);

}  // namespace tty::monitor
