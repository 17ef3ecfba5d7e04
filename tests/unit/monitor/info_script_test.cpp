#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tty/monitor/system_info.hpp"

namespace {

const std::string kScript = std::string(NORVIK_SOURCE_DIR) + "/resources/script/com_script/V9/mon_script/info.sh";

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(InfoScript, PassesTheShellChecker) {
  EXPECT_EQ(std::system(("shellcheck -S warning '" + kScript + "'").c_str()), 0);
}

TEST(InfoScript, EscapesTextsForJson) {
  // Sourced, the script defines its functions and runs nothing.
  char path[] = "/tmp/norvik-escape-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string body = "source '" + kScript + "'\njson_escape $'a\"b\\\\c\\t\\x01\u4e2d\u6587'\nprintf %s \"$REPLY\"\n";
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  const std::string out = run(std::string("bash ") + path);
  unlink(path);
  EXPECT_EQ(out, "a\\\"b\\\\c\\t\\u0001中文");
}

TEST(InfoScript, WritesOneSampleOfThisMachine) {
  char dir_template[] = "/tmp/norvik-info-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  ASSERT_EQ(std::system(("cp '" + kScript + "' '" + dir + "/info.sh'").c_str()), 0);
  ASSERT_EQ(std::system(("bash '" + dir + "/info.sh' cpu fs_size fs_stats memory network_stats os time").c_str()), 0);
  const std::string document = run("cat '" + dir + "/output.stats'");
  auto sample = tty::monitor::parse_system_info(document);
  ASSERT_TRUE(sample) << sample.error().message << "\n" << document;
  const std::string cores = run("getconf _NPROCESSORS_ONLN");
  EXPECT_EQ(sample->cpu.size(), std::stoul(cores) + 1);
  EXPECT_EQ(sample->cpu[0].name, "cpu");
  EXPECT_GT(sample->cpu[0].load_total, 0u);
  EXPECT_GT(sample->memory.total, 0u);
  EXPECT_FALSE(sample->fs_size.empty());
  EXPECT_EQ(sample->os.type, "Linux");
  EXPECT_FALSE(sample->time.runtime);
  EXPECT_EQ(run("ls -A '" + dir + "'"), "info.sh\noutput.stats\n");  // no half-written file left
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
