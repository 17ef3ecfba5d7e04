#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Runs `body` in bash after sourcing the script (which then defines its functions and runs
// nothing), with globbing off as the script's main has it; gives what it printed.
std::string with_script(const std::string& body) {
  char path[] = "/tmp/norvik-info-fn-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(no temporary file)";
  const std::string text = "source '" + kScript + "'\nset -f\n" + body;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const std::string out = written ? run(std::string("bash ") + path) : "(not written)";
  unlink(path);
  return out;
}

TEST(InfoScript, EscapesTextsForJson) {
  EXPECT_EQ(with_script("json_escape $'a\"b\\\\c\\t\\x01\u4e2d\u6587'\nprintf %s \"$REPLY\"\n"),
            "a\\\"b\\\\c\\t\\u0001中文");
}

// The cpu section from two /proc/stat lines of one cpu, as read_cpu keeps them.
TEST(InfoScript, CpuLoadIsTheGrowthBetweenTheTwoReads) {
  struct Case {
    const char* what;
    const char* before;  // empty: the cpu was not there at the first read
    const char* after;
    const char* expected;
  };
  const Case cases[] = {
      {"all columns (guest ones not counted)", "cpu0 100 10 50 1000 20 5 5 3 7 7",
       "cpu0 160 20 80 1500 30 6 9 4 9 9",
       R"({"name":"cpu0","loadUser":70,"loadSystem":35,"loadIdle":510,"loadTotal":616})"},
      {"an older kernel's four columns", "cpu0 100 10 50 1000", "cpu0 110 10 60 1100",
       R"({"name":"cpu0","loadUser":10,"loadSystem":10,"loadIdle":100,"loadTotal":120})"},
      {"a cpu that came online in between", "", "cpu0 1 2 3 4 5 6 7 8 0 0",
       R"({"name":"cpu0","loadUser":3,"loadSystem":16,"loadIdle":9,"loadTotal":36})"},
      {"counters that went back", "cpu0 500 0 500 500 0 0 0 0", "cpu0 100 0 600 100 0 0 0 0",
       R"({"name":"cpu0","loadUser":0,"loadSystem":100,"loadIdle":0,"loadTotal":0})"},
  };
  for (const auto& c : cases) {
    std::string body = "declare -A cpu0 cpu1\n";
    if (*c.before) body += std::string("cpu0[cpu0]='") + c.before + "'\n";
    body += std::string("cpu1[cpu0]='") + c.after + "'\nCPU_ORDER=(cpu0)\ncpu_section cpu0 cpu1\nprintf %s \"$REPLY\"\n";
    EXPECT_EQ(with_script(body), std::string("[") + c.expected + "]") << c.what;
  }
}

// The file systems from df's table: a df on PATH prints the table, or refuses --output as an
// older df does (the script then asks for the portable table, which has a "used" column).
TEST(InfoScript, ReadsTheFileSystemsFromDfsTable) {
  struct Case {
    const char* what;
    bool refuses_output;
    const char* table;
    const char* expected;
  };
  const Case cases[] = {
      {"mount points with spaces, quotes and tabs; rows without sizes left out", false,
       "Filesystem Type 1K-blocks Avail Use% Mounted on\n"
       "/dev/vda1  ext4      1000   400  60% /\n"
       "/dev/sdb1  ext4       200   100  50% /mnt/my  disk  \n"
       "/dev/sdc1  xfs          -     -    - /mnt/gone\n"
       "s\\rc      ext4        30    10  67% /mnt/a\"b\tc\n",
       R"([{"fs":"/dev/vda1","type":"ext4","size":1000,"available":400,"percent":"60%","mount":"/"},)"
       R"({"fs":"/dev/sdb1","type":"ext4","size":200,"available":100,"percent":"50%","mount":"/mnt/my  disk"},)"
       R"({"fs":"s\\rc","type":"ext4","size":30,"available":10,"percent":"67%","mount":"/mnt/a\"b\tc"}])"},
      {"the portable table", true,
       "Filesystem Type 1024-blocks Used Available Capacity Mounted on\n"
       "/dev/vda1  ext4        1000  600       400      60% /srv/a b\n",
       R"([{"fs":"/dev/vda1","type":"ext4","size":1000,"available":400,"percent":"60%","mount":"/srv/a b"}])"},
      {"no table at all", true, "", "[]"},
  };
  char dir_template[] = "/tmp/norvik-info-df-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  for (const auto& c : cases) {
    {
      std::ofstream(dir + "/table") << c.table;
      std::ofstream df(dir + "/df");
      df << "#!/bin/sh\n";
      if (c.refuses_output) df << "case \"$*\" in *--output*) echo 'df: unrecognized option' >&2; exit 1 ;; esac\n";
      df << "cat '" << dir << "/table'\n";
    }
    ASSERT_EQ(std::system(("chmod 755 '" + dir + "/df'").c_str()), 0);
    const std::string body = "PATH='" + dir + "':$PATH\nfs_size_section '" + dir +
                             "/listing'\nprintf %s \"$REPLY\"\n";
    EXPECT_EQ(with_script(body), c.expected) << c.what;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The second between the two reads of the counters: waited out in full (the rates divide by it),
// by the shell itself, with no child process; the stop watch is the shell's own clock.
TEST(InfoScript, WaitsOutTheSecondWithoutAChild) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  char trace[] = "/tmp/norvik-info-wait-XXXXXX";
  const int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  close(fd);
  // Without PATH the sleep fallback cannot run either: only the shell's own wait can pass.
  const std::string body =
      "PATH=/nowhere\nstart=$EPOCHREALTIME\nwait_one_second\nend=$EPOCHREALTIME\n"
      "printf %s $(( (10#${end/./} - 10#${start/./}) / 1000 ))\n";
  char path[] = "/tmp/norvik-info-wait-body-XXXXXX";
  const int body_fd = mkstemp(path);
  ASSERT_GE(body_fd, 0);
  const std::string text = "source '" + kScript + "'\nset -f\n" + body;
  ASSERT_EQ(write(body_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(body_fd);
  const std::string waited =
      run(std::string("strace -f -qq -e trace=fork,vfork,clone,clone3 -o '") + trace + "' bash '" + path + "'");
  const std::string forks = run(std::string("cat '") + trace + "'");
  unlink(path);
  unlink(trace);
  ASSERT_FALSE(waited.empty());
  const long ms = std::stol(waited);
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 3000);  // a busy machine may wake the shell late, never a second early
  EXPECT_EQ(forks, "") << "the wait forked";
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
