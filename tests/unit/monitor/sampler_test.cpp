/*
 * Drives the sampling loop without a connection or real waiting. Script supplies the loop's steps:
 * whether the connection is closed, opening a command, and pausing. Each cycle opens a command,
 * runs it, parses its output into the history and pauses; when the scripted cycles run out, the
 * connection counts as closed and the loop returns. The tests then compare the history, the
 * recorded pauses and the captured log lines. A stop token is the other way to end a run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "tty/monitor/sampler.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tty::monitor;

// The smallest sample the reader accepts: empty lists and no runtime key. One test replaces the
// timestamp in it by searching for its exact text, so keep that as it is.
const std::string kGood =
    R"({"cpu":[{"name":"cpu","loadUser":1,"loadSystem":1,"loadIdle":1,"loadTotal":4}],"fsSize":[],"fsStats":[],)"
    R"("memory":{"total":1,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0},"networkStat":[],)"
    R"("os":{"type":"","id":"","version":"","versionId":"","prettyName":""},)"
    R"("time":{"timezone":"","timestamp":0,"uptime":"1","timezoneName":""}})";

// One scripted cycle: what the open gives, or what the command gives once it is open.
struct Cycle {
  // When set, opening fails and the output below is not used.
  std::optional<std::string> open_error;
  // Has three outcomes: an error, success without output (the default), and success with a text,
  // which may be blank.
  utils::Result<std::optional<std::string>> output = std::nullopt;
};

// Plays the cycles in order, then reports the connection closed; records every pause.
struct Script {
  std::deque<Cycle> cycles;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> lines;

  // The steps hold a pointer to this Script, so it must stay in place and outlive the run.
  SamplerSteps steps() {
    SamplerSteps s;
    // Checked against the queue itself, so the loop must ask before each open; an open on an empty
    // queue would read a front that does not exist.
    s.closed = [this] { return cycles.empty(); };
    s.open = [this](const std::string& line) -> utils::Result<StartedCommand> {
      lines.push_back(line);
      // Moved out before the pop, which destroys the element at the front.
      Cycle cycle = std::move(cycles.front());
      cycles.pop_front();
      if (cycle.open_error) return utils::fail(*cycle.open_error);
      // The output moves into the returned command because the local cycle is gone by the time the
      // loop runs it.
      return StartedCommand([output = std::move(cycle.output)] { return output; });
    };
    // Returns at once, so 61 cycles take no real time. True means the pause ran to its end; the
    // stop test returns false instead.
    s.pause = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      return true;
    };
    return s;
  }
};

// Narrows the capture to one log target and level, so lines from elsewhere do not upset the exact
// comparisons.
std::vector<std::string> shell_log(const utils::log::Capture& capture, utils::log::Level level) {
  return capture.messages(tty::kSshShellTarget, level);
}

TEST(Sampler, EveryOutcomeLogsAndPausesAsItShould) {
  using Level = utils::log::Level;
  struct Case {
    const char* what;
    Cycle cycle;
    std::vector<std::string> errors;
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t samples;
  };
  std::vector<Case> cases;
  // A failed open waits 5 seconds once, a failed command waits 2 seconds twice, and the remaining
  // outcomes wait 2 seconds once.
  cases.push_back({"open fails", {std::string("channel refused")}, {"监控任务开启 Channel 失败: channel refused"}, {5s}, 0});
  cases.push_back({"exec fails",
                   {std::nullopt, utils::fail("Command exited with status: Some(1) errMsg: None")},
                   {"监控命令执行失败: Command exited with status: Some(1) errMsg: None"},
                   {2s, 2s},
                   0});
  // Missing and blank output are passed over silently: no error line and no sample, just the usual
  // pause.
  cases.push_back({"no output", {std::nullopt, std::optional<std::string>()}, {}, {2s}, 0});
  cases.push_back({"blank output", {std::nullopt, std::optional<std::string>(" \n\r\n")}, {}, {2s}, 0});
  cases.push_back({"garbage",
                   {std::nullopt, std::optional<std::string>("oops\n")},
                   // the server's output on the record's one line, its line feed escaped
                   {"监控数据解析失败: expected value at line 1 column 1, 原数据: oops\\n"},
                   {2s},
                   0});
  cases.push_back({"a sample", {std::nullopt, std::optional<std::string>(kGood + "\n")}, {}, {2s}, 1});
  for (auto& c : cases) {
    utils::log::Capture capture;
    Script script;
    script.cycles.push_back(std::move(c.cycle));
    SampleHistory history;
    // A default stop token can never be triggered, so these runs end through the closed step and
    // log both closing lines.
    run_sampler("line", script.steps(), history, std::stop_token{});
    auto errors = shell_log(capture, Level::Error);
    // For the garbage case only the beginning and the end of the message are compared, which
    // leaves the parser's own wording between them open.
    if (c.errors.size() == 1 && c.errors[0].starts_with("监控数据解析失败")) {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_TRUE(errors[0].starts_with("监控数据解析失败: ")) << errors[0];
      EXPECT_TRUE(errors[0].ends_with(", 原数据: oops\\n")) << errors[0];
    } else {
      EXPECT_EQ(errors, c.errors) << c.what;
    }
    EXPECT_EQ(script.pauses, c.pauses) << c.what;
    EXPECT_EQ(history.size(), c.samples) << c.what;
    EXPECT_EQ(shell_log(capture, Level::Info),
              (std::vector<std::string>{"SSH会话已关闭，停止资源监控", "资源监控任务已退出"}))
        << c.what;
  }
}

// The history holds 60 samples, so the 61st pushes out the first: timestamps 0 to 60 go in and 1
// to 60 remain.
TEST(Sampler, KeepsSuccessiveSamplesInOrder) {
  Script script;
  for (int i = 0; i < 61; ++i) {
    std::string doc = kGood;
    // 13 is the length of the searched text, with its quotes, colon and the zero.
    doc.replace(doc.find("\"timestamp\":0"), 13, "\"timestamp\":" + std::to_string(i));
    script.cycles.push_back({std::nullopt, std::optional<std::string>(doc)});
  }
  SampleHistory history;
  run_sampler("line", script.steps(), history, std::stop_token{});
  history.read([](const std::deque<SystemInfo>& samples) {
    EXPECT_EQ(samples.size(), 60u);
    EXPECT_EQ(samples.front().time.timestamp, 1);
    EXPECT_EQ(samples.back().time.timestamp, 60);
    return 0;
  });
  // The command line is passed to each open unchanged.
  EXPECT_EQ(script.lines, std::vector<std::string>(61, "line"));
}

TEST(Sampler, AStopEndsItWithOnlyTheExitLine) {
  utils::log::Capture capture;
  std::stop_source stop;
  Script script;
  script.cycles.push_back({std::nullopt, std::optional<std::string>(kGood)});
  script.cycles.push_back({std::nullopt, std::optional<std::string>(kGood)});
  auto steps = script.steps();
  // The run ends during the first pause.
  steps.pause = [&](std::chrono::milliseconds) {
    // The request comes after the first sample was stored, so that sample stays and the second
    // cycle is never opened. As a cycle is left, the connection is not closed and its log line
    // must not appear.
    stop.request_stop();
    return false;
  };
  SampleHistory history;
  run_sampler("line", steps, history, stop.get_token());
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(script.cycles.size(), 1u);
  EXPECT_EQ(capture.messages(tty::kSshShellTarget, utils::log::Level::Info),
            std::vector<std::string>{"资源监控任务已退出"});

  // A stop while the command runs drops what it brought.
  std::stop_source during;
  // The cycle queued here is never played, because open is replaced below. It keeps the queue from
  // being empty, which would end the run before the command starts.
  Script second;
  second.cycles.push_back({std::nullopt, std::optional<std::string>(kGood)});
  auto steps2 = second.steps();
  steps2.open = [&](const std::string&) -> utils::Result<StartedCommand> {
    return StartedCommand([&]() -> utils::Result<std::optional<std::string>> {
      // The stop arrives before the output is returned, so the loop holds a valid sample and must
      // still discard it.
      during.request_stop();
      return std::optional<std::string>(kGood);
    });
  };
  SampleHistory untouched;
  run_sampler("line", steps2, untouched, during.get_token());
  EXPECT_EQ(untouched.size(), 0u);
}

// Inside double quotes the shell still acts on the quote, dollar sign, backtick and backslash, so
// these four get a backslash, while the blank and the apostrophe stay as they are. The script's
// own output is thrown away and the file is printed only if the script succeeded, so the reader
// sees nothing but the sample.
TEST(Sampler, CommandLineQuotesBothPaths) {
  EXPECT_EQ(sampler_command_line("/root"),
            R"(bash "/root/.norvik/com_script/V9/mon_script/info.sh" cpu fs_size fs_stats memory network_stats os time > /dev/null && cat "/root/.norvik/com_script/V9/mon_script/output.stats")");
  EXPECT_EQ(sampler_command_line(R"(/home/a"b$c`d\e f'g)"),
            R"(bash "/home/a\"b\$c\`d\\e f'g/.norvik/com_script/V9/mon_script/info.sh" cpu fs_size fs_stats memory network_stats os time > /dev/null && cat "/home/a\"b\$c\`d\\e f'g/.norvik/com_script/V9/mon_script/output.stats")");
}

}  // namespace
