// Open terminals that nobody types into cost no CPU: every thread waits, none polls on a timer.
#include <sys/resource.h>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"

namespace {

using namespace terminal_it;
using ssh_test::Peer;

// RUSAGE_SELF adds up all threads of this process but not its children, so the shell behind the
// local tab is not counted.
std::chrono::microseconds cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are two parts of one time: 1 s and 250000 us give 1250000 us.
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return std::chrono::duration_cast<std::chrono::microseconds>(us(usage.ru_utime) + us(usage.ru_stime));
}

struct IdleRig : Rig {
  std::shared_ptr<FakeRecords> records;
  std::uint16_t telnet_port = 0;

  // The records are made before the base, whose lookups need them; the member then shares the same
  // object, so sessions added later are found.
  IdleRig() : IdleRig(std::make_shared<FakeRecords>()) {}
  explicit IdleRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(this, stored)), records(stored) {}

  // Runs before the members of `self` exist, so the pointer is only captured here; the rig must
  // then stay at its address.
  static service::TerminalLookups lookups_for(IdleRig* self, std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.ssh_records = std::move(stored);
    lookups.ssh_script_switches = [](const std::string&) -> utils::Result<std::optional<service::SshScriptSwitches>> {
      return service::SshScriptSwitches{};
    };
    lookups.telnet_session = [self](const std::string&) -> utils::Result<service::TelnetTarget> {
      // The port is read on each call, so it can be set after construction but before a telnet tab
      // opens.
      return service::TelnetTarget{"127.0.0.1", self->telnet_port};
    };
    lookups.local_shell_session = [](const std::string&) -> utils::Result<std::optional<service::LocalShellRecord>> {
      return service::LocalShellRecord{"/bin/sh", std::nullopt, std::nullopt, std::nullopt};
    };
    return lookups;
  }

};

TEST(IdleTerminals, UseNoCpu) {
  NEED_TEST_USER();
  const auto& user = ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  Peer& telnetd = shared_shell_telnetd();
  ASSERT_PEER(sshd);
  ASSERT_PEER(telnetd);
  IdleRig rig;
  rig.telnet_port = telnetd.port();
  rig.records->add_password_session("s", sshd.port(), user->name, user->password, true);

  const std::string size = R"("ttySize":[80,24,0,0])";
  auto ssh = rig.open("terminal_open", R"({"channelId":"c","sessionId":"s",)" + size + R"(,"proxyType":{"type":"direct"}})");
  auto telnet = rig.open("telnet_terminal_open", R"({"channelId":"c","sessionId":"t",)" + size + R"(,"proxyType":{"type":"direct"}})");
  auto local = rig.open("local_terminal_open", R"({"channelId":"c","sessionId":"l",)" + size + "}");
  // Either prompt will do, but "# " is looked for only after the wait for "$ " has run out its 15
  // s.
  ASSERT_TRUE(rig.tabs.wait_output(ssh, "$ ") || rig.tabs.wait_output(ssh, "# "));
  ASSERT_TRUE(rig.tabs.wait_output(telnet, "$ "));
  ASSERT_TRUE(rig.tabs.wait_output(local, "# "));
  std::this_thread::sleep_for(300ms);  // let the start-up settle

  const auto before = cpu_time();
  std::this_thread::sleep_for(2s);
  const auto used = cpu_time() - before;
  // 50 ms in 2 s is 2.5% of one core, shared by all threads.
  EXPECT_LT(used, 50ms) << used.count() << " us of CPU in 2 s";

  for (const auto& tab : {ssh, telnet, local}) rig.close(tab);
}

}  // namespace
