// What a local terminal's program is started with, resolved before fork.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tty/pty/pseudo_console.hpp"

namespace {

namespace fs = std::filesystem;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvik-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
    make_file("bin/mytool", 0755);
    make_file("bin/notes", 0644);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void make_file(const std::string& name, mode_t mode) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n";
    ::chmod((dir_ / name).c_str(), mode);
  }
  std::vector<std::string> base_env() const {
    return {"PATH=/usr/bin:/bin", "TERM=dumb", "HOME=" + (dir_ / "home").string(), "LANG=C.UTF-8"};
  }
  utils::Result<tty::PreparedLaunch> prepare(tty::ProcessLaunch launch) const {
    return tty::prepare_launch(launch, base_env(), dir_.string());
  }
  static std::optional<std::string> value_of(const tty::PreparedLaunch& p, const std::string& name) {
    for (const auto& entry : p.envp)
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(LaunchTest, TheTerminalVariablesComeAfterTheApplicationsAndBeforeTheSessions) {
  auto plain = prepare({"sh", {"-c", "echo a b", ""}, {}, std::nullopt});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->argv, (std::vector<std::string>{"sh", "-c", "echo a b", ""}));
  EXPECT_EQ(value_of(*plain, "TERM"), "xterm-256color");
  EXPECT_EQ(value_of(*plain, "COLORTERM"), "truecolor");
  EXPECT_EQ(value_of(*plain, "TERM_PROGRAM"), "Norvik");
  EXPECT_EQ(value_of(*plain, "LANG"), "C.UTF-8");
  EXPECT_EQ(std::count_if(plain->envp.begin(), plain->envp.end(), [](auto& e) { return e.starts_with("TERM="); }), 1);

  auto cmder = prepare({"sh", {}, {{"TERM", "cygwin"}, {"A", "1"}}, std::nullopt});
  ASSERT_TRUE(cmder);
  EXPECT_EQ(value_of(*cmder, "TERM"), "cygwin");
  EXPECT_EQ(value_of(*cmder, "A"), "1");
}

TEST_F(LaunchTest, TheProgramIsFoundInThePathOfItsOwnEnvironment) {
  const std::string bin = (dir_ / "bin").string();
  auto found = prepare({"mytool", {}, {{"PATH", bin}}, std::nullopt});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->path, bin + "/mytool");
  EXPECT_EQ(found->argv[0], "mytool");

  auto relative = prepare({"bin/mytool", {}, {}, std::nullopt});
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->path, bin + "/mytool");

  auto system = prepare({"sh", {}, {}, std::nullopt});
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->path == "/usr/bin/sh" || system->path == "/bin/sh") << system->path;
}

TEST_F(LaunchTest, ProgramsThatCannotStartAreNamed) {
  const std::string bin = (dir_ / "bin").string();
  struct Case {
    tty::ProcessLaunch launch;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"", {}, {}, std::nullopt}, "cannot start the program: the command is empty"},
      {{"mytool", {}, {}, std::nullopt}, "cannot start mytool: program not found in PATH"},
      {{"notes", {}, {{"PATH", bin}}, std::nullopt}, "cannot start notes: Permission denied"},
      {{"bin/missing", {}, {}, std::nullopt}, "cannot start bin/missing: No such file or directory"},
      {{"sh", {"ok", std::string("a\0b", 3)}, {}, std::nullopt}, "cannot start sh: argument 2 holds a NUL byte"},
      {{"sh", {}, {{"", "x"}}, std::nullopt}, "cannot start sh: an environment name is empty"},
      {{"sh", {}, {{"A=B", "x"}}, std::nullopt}, "cannot start sh: the environment name \"A=B\" holds \"=\" or a NUL byte"},
      {{"sh", {}, {{"A", std::string("x\0y", 3)}}, std::nullopt},
       "cannot start sh: the value of the environment variable A holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto got = prepare(c.launch);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST_F(LaunchTest, TheWorkingDirectoryFallsBackToHomeThenTheCurrentOne) {
  EXPECT_EQ(prepare({"sh", {}, {}, "work"})->cwd, (dir_ / "work").string());
  EXPECT_EQ(prepare({"sh", {}, {}, (dir_ / "work").string()})->cwd, (dir_ / "work").string());
  EXPECT_EQ(prepare({"sh", {}, {}, "missing"})->cwd, (dir_ / "home").string());
  EXPECT_EQ(prepare({"sh", {}, {{"HOME", "/nonexistent-home"}}, "missing"})->cwd, dir_.string());
}

}  // namespace
