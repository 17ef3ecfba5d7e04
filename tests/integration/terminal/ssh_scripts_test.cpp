// The helper scripts an SSH terminal installs, for a user whose home needs quoting, and servers
// that refuse SFTP or a PTY.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/ranges.h>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"

namespace {

using namespace terminal_it;
using ssh_test::Peer;
using ssh_test::run;
using utils::log::Level;
namespace fs = std::filesystem;

constexpr std::string_view kShellTarget = "Norvik::tty::shell_manager::shell";
using ssh_test::kQuoteHome;
using ssh_test::kQuoteUser;
using ssh_test::quote_user_password;

// The helper scripts this machine would ship: an init.sh that prints a marker, and an archive that
// unpacks to mon_script/info.sh.
fs::path make_script_set(bool with_archive) {
  const fs::path base = ssh_test::scratch_root() / (with_archive ? "resources-full" : "resources-init");
  const fs::path dir = base / "script" / "com_script";
  fs::create_directories(dir / "V9");
  // Two lines, the second with a colour sequence: what the server prints goes to the log.
  std::ofstream(dir / "V9" / "init.sh") << "#!/bin/bash\necho INIT-MARKER-$((40+2)) in \"$HOME\"\nprintf '\\033[31mred\\n'\n";
  if (with_archive) {
    const fs::path staging = base / "staging";
    fs::create_directories(staging / "mon_script");
    std::ofstream(staging / "mon_script" / "info.sh") << "#!/bin/bash\necho '{}' > output.stats\n";
    run("tar czf '" + (dir / "norvik_comscript_V9.tar.gz").string() + "' -C '" + staging.string() + "' mon_script");
  }
  return base;
}

// An sshd from sshd.sh, restarted on the same port with `edit` applied to its configuration.
class ChangedSshd {
 public:
  ChangedSshd(const std::string& name, const std::string& edit) : peer_("sshd.sh", name) {
    if (!peer_.ok()) return;
    const std::string dir = peer_.dir().string();
    peer_.stop();
    ok_ = run("sed -i " + edit + " '" + dir + "/sshd_config' && /usr/sbin/sshd -f '" + dir + "/sshd_config' -E '" + dir +
              "/sshd.log' && for i in $(seq 1 100); do ss -Hltn 'sport = :" + std::to_string(peer_.port()) +
              "' | grep -q . && echo up && break; sleep 0.05; done") == "up";
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return peer_.port(); }
  std::string error() const {
    return peer_.ok() ? "the edited sshd did not start; its log:\n" + ssh_test::read_file(peer_.dir() / "sshd.log")
                      : peer_.error();
  }

 private:
  Peer peer_;
  bool ok_ = false;
};

struct ScriptRig : Rig {
  std::shared_ptr<FakeRecords> records;
  std::map<std::string, service::SshScriptSwitches> switches;
  fs::path resources;
  // What the monitor seam saw: the home it was started for, and whether the run stopped it.
  struct Monitor {
    std::mutex mutex;
    std::vector<std::string> homes;
    int stopped = 0;
  };
  std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();

  ScriptRig() : ScriptRig(std::make_shared<FakeRecords>()) {}
  explicit ScriptRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(this, stored)), records(stored) {}

  static service::TerminalLookups lookups_for(ScriptRig* self, std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.ssh_records = std::move(stored);
    lookups.ssh_script_switches = [self](const std::string& id)
        -> utils::Result<std::optional<service::SshScriptSwitches>> { return self->switches[id]; };
    lookups.resource_dir = [self]() -> utils::Result<fs::path> { return self->resources; };
    lookups.monitor = [self](const std::string& home, std::shared_ptr<core::ssh::SharedClient>,
                             std::shared_ptr<tty::monitor::SampleHistory>, std::stop_token stop) {
      auto seen = self->monitor;
      {
        std::lock_guard lock(seen->mutex);
        seen->homes.push_back(home);
      }
      std::mutex wait_mutex;
      std::condition_variable_any never;
      std::unique_lock lock(wait_mutex);
      never.wait(lock, stop, [] { return false; });  // samples until the run ends
      std::lock_guard done(seen->mutex);
      ++seen->stopped;
    };
    return lookups;
  }

  bool run_command(const tty::ChannelToken& tab, const std::string& command, const std::string& expect) {
    const auto seen = tabs.output(tab).size();
    std::string data = "[";
    for (unsigned char c : command + "\r") data += fmt::format("{}{}", data.size() > 1 ? "," : "", static_cast<int>(c));
    data += "]";
    if (!eventually([&] {
          auto answer = call("terminal_write", fmt::format(R"({{"channelId":"{}","data":{}}})", tab.to_string(), data));
          return answer && answer->resolved();
        }, 30s))
      return false;
    return tabs.wait_output(tab, expect, seen, 30s);
  }
};

TEST(SshScripts, InstalledOnceForAUserWhoseHomeNeedsQuoting) {
  NEED_TEST_USER();
  auto password = quote_user_password();
  ASSERT_TRUE(password) << "could not create " << kQuoteUser;
  run("rm -rf '/home/nv home'\\''s/.norvik'");
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  ScriptRig rig;
  rig.resources = make_script_set(true);
  rig.records->add_password_session("q", sshd.port(), kQuoteUser, *password, false);
  rig.switches["q"] = {true, true};

  utils::log::Capture capture;
  auto first = rig.open("q");
  EXPECT_TRUE(rig.run_command(first, "echo ready-1", "ready-1")) << rig.tabs.output(first);
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "上传 init.sh 初始化脚本"));
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "初始化Shell脚本成功"));
  // One record on one line, the output's line feeds and escape character written out.
  const auto infos = capture.messages(kShellTarget, Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(),
                      "init脚本初始化情况 INIT-MARKER-42 in " + kQuoteHome + "\\n\\x1b[31mred\\n"),
            infos.end())
      << fmt::format("{}", fmt::join(infos, "\n"));
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "上传监控脚本 mon_script"));
  EXPECT_TRUE(has_message(capture, "Norvik::core::ssh", Level::Info,
                          "extract_to [" + kQuoteHome + "/.norvik/com_script/V9]"));
  EXPECT_TRUE(fs::exists(kQuoteHome + "/.norvik/com_script/V9/init.sh"));
  EXPECT_TRUE(fs::exists(kQuoteHome + "/.norvik/com_script/V9/mon_script/info.sh"));
  EXPECT_TRUE(capture.messages(kShellTarget, Level::Error).empty());
  // The starter runs on a thread of its own: it is seen once that thread has run.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(rig.monitor->mutex);
    return rig.monitor->homes == std::vector<std::string>{kQuoteHome};
  }));
  rig.close(first);
  // The monitor belongs to the run: stopped and joined when the run ends.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(rig.monitor->mutex);
    return rig.monitor->stopped == 1;
  }));

  capture.clear();
  auto second = rig.open("q");
  EXPECT_TRUE(rig.run_command(second, "echo ready-2", "ready-2"));
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "init.sh 已存在，跳过上传"));
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "mon_script 已存在，跳过上传"));
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "INIT-MARKER-42"));  // it still runs every time
  rig.close(second);
}

TEST(SshScripts, AServerWithoutSftpStillOpensTheTerminal) {
  NEED_TEST_USER();
  const auto& user = ssh_test::TestUser::get();
  run("rm -rf ~nvtest/.norvik");
  ChangedSshd sshd("scripts-nosftp", "'/^Subsystem/d'");
  ASSERT_PEER(sshd);
  ScriptRig rig;
  rig.resources = make_script_set(false);
  rig.records->add_password_session("s", sshd.port(), user->name, user->password, false);
  rig.switches["s"] = {true, false};
  utils::log::Capture capture;
  auto tab = rig.open("s");
  EXPECT_TRUE(rig.run_command(tab, "echo works", "works")) << rig.tabs.output(tab);
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Error, "init脚本上传失败"));
  EXPECT_FALSE(has_message(capture, kShellTarget, Level::Info, "初始化Shell脚本成功"));
  rig.close(tab);
}

TEST(SshScripts, APtyRefusalEndsTheRunWithTheLibrarysError) {
  NEED_TEST_USER();
  const auto& user = ssh_test::TestUser::get();
  ChangedSshd sshd("scripts-nopty", "'$a PermitTTY no'");
  ASSERT_PEER(sshd);
  ScriptRig rig;
  rig.records->add_password_session("s", sshd.port(), user->name, user->password, false);
  utils::log::Capture capture;
  auto tab = rig.open("s");
  ASSERT_TRUE(rig.tabs.wait_notice(tab, 30s));
  const auto notices = rig.tabs.notices(tab);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0], "通道关闭");
  EXPECT_TRUE(eventually([&] {
    return has_message(capture, kShellTarget, Level::Error, "worker exited with " + notices[0]);
  }));
  rig.close(tab);
}

}  // namespace
