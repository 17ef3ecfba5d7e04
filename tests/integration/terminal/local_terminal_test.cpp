// Local terminals on real shells, through the dispatcher.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "integration/terminal/harness.hpp"
#include "tty/terminal/credit_window.hpp"

namespace {

using namespace terminal_it;
using utils::log::Level;

struct LocalRig : Rig {
  std::map<std::string, service::LocalShellRecord> sessions;

  LocalRig() : Rig(lookups_for(this)) {}

  static service::TerminalLookups lookups_for(LocalRig* self) {
    service::TerminalLookups lookups;
    lookups.local_shell_session = [self](const std::string& id)
        -> utils::Result<std::optional<service::LocalShellRecord>> {
      auto it = self->sessions.find(id);
      if (it == self->sessions.end()) return std::nullopt;
      return it->second;
    };
    return lookups;
  }

  tty::ChannelToken open(service::LocalShellRecord record, int rows = 24, int cols = 80) {
    const std::string id = fmt::format("s{}", sessions.size());
    sessions[id] = std::move(record);
    auto token = fresh_token();
    auto answer = call("local_terminal_open",
                       fmt::format(R"({{"initConnectDto":{{"channelId":"x","sessionId":"{}","ttySize":[{},{},0,0]}},"channelId":"{}"}})",
                                   id, cols, rows, token.to_string()));
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    return token;
  }
};

nlohmann::ordered_json json(const char* text) { return nlohmann::ordered_json::parse(text); }

bool process_gone(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;  // a zombie counts as gone
  return true;
}

TEST(LocalTerminal, BashRunsWithTheTerminalsEnvironment) {
  LocalRig rig;
  auto tab = rig.open({"/bin/bash", json(R"(["--norc","--noprofile"])"), json(R"({"PS1":"READY> "})"), std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "READY> "));  // the prompt: input is taken now
  rig.type(tab, "echo $TERM_PROGRAM $COLORTERM $TERM\r");
  EXPECT_TRUE(rig.tabs.wait_output(tab, "Norvik truecolor xterm-256color")) << rig.tabs.output(tab);
  rig.close(tab);
}

TEST(LocalTerminal, ArgumentsAndEnvironmentOfTheSession) {
  LocalRig rig;
  auto args = rig.open({"/bin/sh", json(R"(["-c","echo ARGS:$0:$1:$TERM:$A; sleep 30","zero","one two"])"),
                        json(R"({"TERM":"vt100","A":"1"})"), std::nullopt});
  EXPECT_TRUE(rig.tabs.wait_output(args, "ARGS:zero:one two:vt100:1")) << rig.tabs.output(args);

  // Wrong shapes are empty: no arguments (an interactive sh), no extra variables.
  auto wrong = rig.open({"/bin/sh", json(R"(["-c", 5])"), json(R"({"A": 1})"), std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(wrong, "# "));
  rig.type(wrong, "echo NOARGS:$#:${A-unset}\r");
  EXPECT_TRUE(rig.tabs.wait_output(wrong, "NOARGS:0:unset")) << rig.tabs.output(wrong);
  rig.close(args);
  rig.close(wrong);
}

TEST(LocalTerminal, ResizeReachesTheProgram) {
  LocalRig rig;
  auto tab = rig.open({"/bin/sh", std::nullopt, std::nullopt, std::nullopt}, 24, 80);
  ASSERT_TRUE(rig.tabs.wait_output(tab, "# "));
  rig.type(tab, "stty size\r");
  ASSERT_TRUE(rig.tabs.wait_output(tab, "24 80")) << rig.tabs.output(tab);
  const auto seen = rig.tabs.output(tab).size();
  rig.resize(tab, 40, 120);
  rig.type(tab, "stty size\r");
  EXPECT_TRUE(rig.tabs.wait_output(tab, "40 120", seen)) << rig.tabs.output(tab);
  rig.close(tab);
}

TEST(LocalTerminal, CloseKillsTheWholeProcessGroup) {
  LocalRig rig;
  utils::log::Capture capture;
  auto tab = rig.open({"/bin/sh", json(R"(["-c","sleep 300 & echo PIDS:$$:$!; wait"])"), std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "PIDS:"));
  ASSERT_TRUE(eventually([&] { return std::regex_search(rig.tabs.output(tab), std::regex("PIDS:\\d+:\\d+\\r")); }));
  std::smatch m;
  const std::string out = rig.tabs.output(tab);
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PIDS:(\\d+):(\\d+)")));
  const std::string shell_pid = m[1], sleep_pid = m[2];
  EXPECT_FALSE(process_gone(sleep_pid));
  rig.close(tab);
  EXPECT_TRUE(eventually([&] { return process_gone(shell_pid) && process_gone(sleep_pid); }));
  EXPECT_FALSE(has_message(capture, "Norvik::tty", Level::Error, "worker exited"));
}

TEST(LocalTerminal, CloseIsNotHeldUpByInputTheProgramNeverReads) {
  LocalRig rig;
  auto tab = rig.open({"/bin/sh", json(R"(["-c","echo PID:$$; exec sleep 300"])"), std::nullopt, std::nullopt});
  ASSERT_TRUE(eventually([&] { return std::regex_search(rig.tabs.output(tab), std::regex("PID:\\d+\\r")); }));
  std::smatch m;
  const std::string out = rig.tabs.output(tab);
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PID:(\\d+)")));
  const std::string pid = m[1];
  rig.type(tab, std::string(256 * 1024, 'x'));  // far more than the terminal's input buffer holds
  rig.close(tab);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST(LocalTerminal, AFloodWaitsInTheProgramWhileTheTabDoesNotConsume) {
  LocalRig rig;
  constexpr int kLines = 400000;  // some 2.7 MB, over twice the window
  rig.tabs.hold_consumer();
  auto tab = rig.open({"/bin/sh", json(fmt::format(R"(["-c","seq 1 {}; echo SEQ-DONE; exec sleep 300"])", kLines).c_str()),
                       std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "1\r\n"));
  const std::size_t held = rig.tabs.settled_output(tab);
  // stopped within the window (plus the one read that filled it), far from the end
  EXPECT_LE(held, tty::CreditWindow::kDefaultLimit + 64 * 1024);
  EXPECT_EQ(rig.tabs.output(tab).find("SEQ-DONE"), std::string::npos);

  rig.tabs.resume_consumer();
  ASSERT_TRUE(rig.tabs.wait_output(tab, "SEQ-DONE", 0, 60s));
  // whole and in order
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += fmt::format("{}\r\n", i);
  const std::string out = rig.tabs.output(tab);
  EXPECT_EQ(out.substr(0, out.find("SEQ-DONE")), expected);
  rig.close(tab);
}

// The reader takes what the terminal holds before it emits: whatever the size and however the
// program goes on (ends at once, so the last bytes come with the end of stream, or stays and is
// silent), the tab gets every byte in order, in events no larger than one read's buffer.
TEST(LocalTerminal, OutputArrivesWholeInBoundedEventsHoweverTheProgramGoesOn) {
  constexpr std::size_t kLargestEvent = 64 * 1024;
  struct Case {
    int lines;
    bool then_exits;
  };
  // The lines are written by cat from a file, in large writes, and cat is the program itself (the
  // shell's exec): 1500 lines (some 7.8 KB) fit the terminal's buffers in one write, after which
  // the only holder of the terminal ends at once, and their last bytes are read together with the
  // end of stream.
  const Case cases[] = {{1, true},     {1, false},     {1500, true},   {1500, false},
                        {15000, true}, {15000, false}, {250000, true}, {250000, false}};
  std::string folder = (std::filesystem::temp_directory_path() / "norvik-lines-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} lines, {}", c.lines, c.then_exits ? "then exits" : "then stays"));
    LocalRig rig;
    const std::string file = fmt::format("{}/{}.txt", folder, c.lines);
    {
      std::ofstream out(file, std::ios::binary);
      for (int i = 1; i <= c.lines; ++i) out << i << '\n';
    }
    const std::string script = c.then_exits ? "exec cat " + file : "cat " + file + "; exec sleep 300";
    auto tab = rig.open({"/bin/sh", nlohmann::ordered_json::array({"-c", script}), std::nullopt, std::nullopt});
    std::string expected;
    for (int i = 1; i <= c.lines; ++i) expected += fmt::format("{}\r\n", i);
    ASSERT_TRUE(eventually([&] { return rig.tabs.output(tab).size() >= expected.size(); }, 60s))
        << rig.tabs.output(tab).size() << " of " << expected.size();
    EXPECT_EQ(rig.tabs.output(tab), expected);
    for (const auto& rx : rig.tabs.received(tab)) {
      EXPECT_EQ(rx.fd, 0u) << rx.data;
      EXPECT_LE(rx.data.size(), kLargestEvent);
    }
    rig.close(tab);
  }
  std::filesystem::remove_all(folder);
}

// Characters of every UTF-8 length, and bytes that are none, in a flood: the reads cut it
// wherever the terminal's buffers happen to end, so many characters are split between two takes;
// each still arrives whole, each bad byte as one U+FFFD, and a character the end of the stream
// cuts off as U+FFFD after the rest.
TEST(LocalTerminal, AFloodOfMultiByteTextArrivesWholeWhereverTheReadsCutIt) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string unit;      // repeated, with a line end now and then
    std::string expected;  // what one unit becomes in the tab
    std::string last;      // the file's last bytes, after the repeats
    std::string last_expected;
  };
  const Case cases[] = {
      {"two-byte", "\xC3\xA9", "\xC3\xA9", "", ""},
      {"three-byte", "\xE4\xB8\xAD", "\xE4\xB8\xAD", "", ""},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "", ""},
      {"mixed with a bad byte", "a\xE4\xB8\xAD\xFF\xF0\x9F\x98\x80\xC3\xA9", "a\xE4\xB8\xAD" + kReplacement + "\xF0\x9F\x98\x80\xC3\xA9", "",
       ""},
      {"cut off at the end", "\xE4\xB8\xAD", "\xE4\xB8\xAD", "\xF0\x9F\x98", kReplacement},
  };
  std::string folder = (std::filesystem::temp_directory_path() / "norvik-utf8-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalRig rig;
    const std::string file = folder + "/text";
    std::string expected;
    {
      std::ofstream out(file, std::ios::binary);
      // Some 1 MB in lines of 37 units, a length that shares no factor with the buffers' sizes.
      for (int i = 1; i <= 1000000 / static_cast<int>(c.unit.size()); ++i) {
        out << c.unit;
        expected += c.expected;
        if (i % 37 == 0) {
          out << '\n';
          expected += "\r\n";
        }
      }
      out << c.last;
      expected += c.last_expected;
    }
    auto tab = rig.open({"/bin/sh", nlohmann::ordered_json::array({"-c", "exec cat " + file}), std::nullopt, std::nullopt});
    ASSERT_TRUE(eventually([&] { return rig.tabs.output(tab).size() >= expected.size(); }, 60s))
        << rig.tabs.output(tab).size() << " of " << expected.size();
    std::this_thread::sleep_for(200ms);  // nothing more may follow
    EXPECT_TRUE(rig.tabs.output(tab) == expected) << rig.tabs.output(tab).size() << " bytes against " << expected.size();
    rig.close(tab);
  }
  std::filesystem::remove_all(folder);
}

TEST(LocalTerminal, InputReachesTheProgramWhileItsOutputIsPaused) {
  LocalRig rig;
  auto tab = rig.open({"/bin/bash", json(R"(["--norc","--noprofile"])"), json(R"({"PS1":"READY> "})"), std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "READY> "));
  rig.tabs.hold_consumer();
  rig.type(tab, "yes\r");
  rig.tabs.settled_output(tab);  // paused: yes blocks on its write
  rig.type(tab, "\x03");
  rig.tabs.resume_consumer();
  const std::size_t seen = rig.tabs.output(tab).size();
  rig.type(tab, "echo AFTER-$((6*7))\r");
  EXPECT_TRUE(rig.tabs.wait_output(tab, "AFTER-42", seen, 30s)) << rig.tabs.output(tab).substr(seen, 200);
  rig.close(tab);
}

TEST(LocalTerminal, AProgramThatEndedStillClosesCleanly) {
  LocalRig rig;
  utils::log::Capture capture;
  auto tab = rig.open({"/bin/sh", json(R"(["-c","echo PID:$$ finished"])"), std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "finished"));
  std::smatch m;
  const std::string out = rig.tabs.output(tab);
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PID:(\\d+)")));
  const std::string pid = m[1];
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  // Still registered and still accepting input until the tab closes.
  const std::weak_ptr<tty::Shell> shell = rig.shells->find_shell(tab);
  ASSERT_FALSE(shell.expired());
  rig.type(tab, "x");
  rig.close(tab);
  // The worker lets the shell go only once its run has returned, after logging how it ended.
  ASSERT_TRUE(eventually([&] { return shell.expired(); }));
  EXPECT_FALSE(has_message(capture, "Norvik::tty", Level::Error, "worker exited"));
  EXPECT_TRUE(rig.tabs.notices(tab).empty());
}

TEST(LocalTerminal, AMissingProgramIsLoggedAndTheTabStaysSilent) {
  LocalRig rig;
  utils::log::Capture capture;
  auto tab = rig.open({"no-such-program-here", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(eventually([&] {
    return has_message(capture, "Norvik::tty", Level::Error,
                       "worker exited with cannot start no-such-program-here: program not found in PATH");
  }));
  EXPECT_TRUE(rig.tabs.received(tab).empty());
  auto write = rig.call("terminal_write", fmt::format(R"({{"channelId":"{}","data":[1]}})", tab.to_string()));
  ASSERT_TRUE(write && write->rejected());
  EXPECT_EQ(write->value, "断开连接");
  rig.close(tab);
}

TEST(LocalTerminal, TheProgramInheritsNoIgnoredOrBlockedSignals) {
  // The application ignores SIGPIPE; nothing of that may reach the program. grep reads its own
  // status, as the shell handed its mask and dispositions on: the shell's own status is briefly
  // all-blocked while it forks.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGUSR1, SIG_IGN);
  LocalRig rig;
  auto tab = rig.open({"/bin/sh", json(R"(["-c","grep -E 'SigIgn|SigBlk' /proc/self/status; sleep 30"])"), std::nullopt,
                       std::nullopt});
  ASSERT_TRUE(rig.tabs.wait_output(tab, "SigBlk")) << rig.tabs.output(tab);
  // The status file lists SigBlk before SigIgn: wait for both lines.
  ASSERT_TRUE(eventually([&] {
    const std::string text = rig.tabs.output(tab);
    return std::regex_search(text, std::regex("SigBlk:\\s+[0-9a-f]{16}")) &&
           std::regex_search(text, std::regex("SigIgn:\\s+[0-9a-f]{16}"));
  }));
  const std::string out = rig.tabs.output(tab);
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  rig.close(tab);
  ::signal(SIGUSR1, SIG_DFL);
}

TEST(LocalTerminal, AMissingWorkingDirectoryFallsBackToHome) {
  LocalRig rig;
  std::string pattern = (std::filesystem::temp_directory_path() / "norvik-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  auto tab = rig.open({"/bin/sh", json(R"(["-c","echo CWD:$(pwd); sleep 30"])"),
                       nlohmann::ordered_json{{"HOME", pattern}}, std::string("/no/such/dir")});
  EXPECT_TRUE(rig.tabs.wait_output(tab, "CWD:" + pattern)) << rig.tabs.output(tab);
  rig.close(tab);
  std::filesystem::remove_all(pattern);
}

}  // namespace
