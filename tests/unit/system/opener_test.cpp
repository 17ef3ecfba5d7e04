/*
 * Checks what the directory opener passes to its launcher and how it reads the outcome, with no
 * real desktop involved. The fixture puts a fake launcher first on PATH and names a log file in
 * the environment; the launcher writes there and recorded() reads it back. Two tests go through
 * the command, the other two build an XdgOpener to choose its time limit or program.
 */
#include "service/system/opener.hpp"
#include "unit/system/helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using norvik_test::args;
using plugin::Json;

// The fake launcher of tests/fixtures/bin comes first on PATH and records what it was given.
class OpenDirTest : public ::testing::Test {
 protected:
  norvik_test::TempDir dir;
  // Member order matters: record needs dir, and log needs record.
  std::filesystem::path record = dir.path() / "opened";
  norvik_test::EnvGuard path{"PATH", std::string(NORVIK_SOURCE_DIR) + "/tests/fixtures/bin:" + std::getenv("PATH")};
  norvik_test::EnvGuard log{"NORVIK_FAKE_OPENER_LOG", record.string()};

  // A missing file reads as an empty string, so a launcher that never ran shows up as a mismatch.
  std::string recorded() const {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(OpenDirTest, HandsTheLauncherOneAbsolutePath) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string handed;
  };
  // Relative input is put behind the working directory without being normalised, so every argument
  // starts with a slash and a leading dash cannot be taken for an option.
  const Case cases[] = {
      {"/var/log/norvik", "/var/log/norvik\n"},
      {"logs", cwd + "/logs\n"},
      {"--help", cwd + "/--help\n"},  // never an option
      {"-", cwd + "/-\n"},
      {"a b; rm -rf x", cwd + "/a b; rm -rf x\n"},  // no shell sees it
      {"https://example.invalid/", cwd + "/https://example.invalid/\n"},  // a path, never a URL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Removes the previous case's record, so only this call can supply the text compared below.
    std::filesystem::remove(record);
    auto answer = norvik_test::call_system("utils_open_dir", args({{"path", c.path}}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->resolved()) << answer->value.dump();
    EXPECT_EQ(answer->value, Json());
    EXPECT_EQ(recorded(), c.handed);
  }
}

TEST_F(OpenDirTest, ALauncherFailureNamesItsStatus) {
  norvik_test::EnvGuard status("NORVIK_FAKE_OPENER_STATUS", "4");
  auto answer = norvik_test::call_system("utils_open_dir", args({{"path", "/tmp"}}));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->rejected());
  EXPECT_EQ(answer->value, Json("xdg-open exited with status 4"));
}

TEST_F(OpenDirTest, ALauncherThatKeepsRunningHasHandedThePathOver) {
  norvik_test::EnvGuard sleep("NORVIK_FAKE_OPENER_SLEEP", "2");
  // The launcher sleeps 2 seconds but the opener waits only 200 ms, so success has to come from
  // the limit running out.
  service::system::XdgOpener opener("xdg-open", std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(opener.open("/tmp"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(OpenDirTest, TheLauncherInheritsNoDescriptorOfOurs) {
  // The fake lists its open descriptors instead of its arguments.
  auto lister = dir.write("list-fds", "#!/bin/sh\nls /proc/self/fd > \"$NORVIK_FAKE_OPENER_LOG\"\n");
  std::filesystem::permissions(lister, std::filesystem::perms::owner_all);
  // If leaked, these would hold two numbers from 3 upwards and push the listing's own descriptor
  // past 3, so the check below would fail.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // without O_CLOEXEC, as a careless library would open it
  service::system::XdgOpener opener(lister.string());
  EXPECT_TRUE(opener.open("/tmp"));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  std::istringstream listed(recorded());
  std::string fd;
  while (listed >> fd) EXPECT_LE(std::stoi(fd), 3) << "descriptor " << fd << " leaked";  // 3: the listing's own
}

}  // namespace
