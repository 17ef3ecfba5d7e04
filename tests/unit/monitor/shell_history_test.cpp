#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tty/monitor/shell_history.hpp"

namespace {

using tty::monitor::parse_shell_history;
using Commands = std::vector<std::string>;

TEST(ShellHistory, ReadsPlainAndExtendedEntries) {
  struct Case {
    const char* what;
    std::string text;
    Commands commands;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"plain lines, an empty one kept", "ls -la\n\ncd /tmp\n", {"ls -la", "", "cd /tmp"}},
      {"CRLF as LF", "ls -la\r\n\r\ncd /tmp\r\n", {"ls -la", "", "cd /tmp"}},
      {"extended, trimmed", ": 1700000000:0;  ls -la  \n", {"ls -la"}},
      {"continuation glued on", ": 1:0;echo a \\\nb\n: 2:0;pwd\n", {"echo a \\b", "pwd"}},
      {"plain lines before the first entry", "old\n: 1:0;new\n", {"old", "new"}},
      {"plain lines after an entry join it", ": 1:0;a\nb\nc\n: 2:0;d", {"abc", "d"}},
      {"empty entry followed", ": 1:0;\n: 2:0;x\n", {"", "x"}},
      {"empty last entry", ": 1:0;x\n: 2:0;   \n", {"x"}},
      {"no blank after the colon", ":1:0;x\n", {":1:0;x"}},
      {"no digits", ": a:0;x\n", {": a:0;x"}},
      {"duplicates stay", "ls\nls\n", {"ls", "ls"}},
      {"Unicode blanks trimmed", ": 1:0;\u3000ls\u00a0\n", {"ls"}},
      {"replacement characters kept", "echo \xEF\xBF\xBD\n", {"echo \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shell_history(c.text), c.commands) << c.what;
}

TEST(ShellHistory, ALongLineIsOneCommand) {
  const std::string line(1 << 20, 'x');
  EXPECT_EQ(parse_shell_history(": 1:0;" + line + "\n"), Commands{line});
  EXPECT_EQ(parse_shell_history(line), Commands{line});
}

}  // namespace
