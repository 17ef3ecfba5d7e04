// SSH terminals against a real sshd, through the dispatcher.
#include <filesystem>
#include <fstream>
#include <random>

#include "integration/ssh/peers.hpp"
#include "integration/ssh/relay.hpp"
#include "integration/ssh/silent_server.hpp"
#include "integration/terminal/harness.hpp"
#include "tty/terminal/credit_window.hpp"
#include "tty/terminal/ssh_shell.hpp"

namespace {

using namespace terminal_it;
using ssh_test::Peer;
using utils::log::Level;
namespace fs = std::filesystem;

constexpr std::string_view kShellTarget = "Norvik::tty::shell_manager::shell";

struct SshRig : Rig {
  std::shared_ptr<FakeRecords> records;
  std::map<std::string, service::SshScriptSwitches> switches;
  fs::path resources;  // where the helper scripts are looked for

  SshRig() : SshRig(std::make_shared<FakeRecords>()) {}
  explicit SshRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(this, stored)), records(stored) {}

  static service::TerminalLookups lookups_for(SshRig* self, std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.ssh_records = std::move(stored);
    lookups.ssh_script_switches = [self](const std::string& id)
        -> utils::Result<std::optional<service::SshScriptSwitches>> {
      if (!self->records->sessions.contains(id)) return std::nullopt;
      auto it = self->switches.find(id);
      return it == self->switches.end() ? service::SshScriptSwitches{} : it->second;
    };
    lookups.resource_dir = [self]() -> utils::Result<fs::path> {
      if (self->resources.empty()) return utils::fail("no resource directory");
      return self->resources;
    };
    return lookups;
  }

  // terminal_open for a stored session; the answer.
  std::optional<norvik_test::Answer> open_answer(const std::string& session, const tty::ChannelToken& token,
                                                 int rows = 24, int cols = 80, const std::string& extra = "") {
    return call("terminal_open",
                fmt::format(R"({{"initDto":{{"channelId":"{}","sessionId":"{}","ttySize":{{"cols":{},"rows":{},"width":0,"height":0}},"proxyType":{{"type":"direct"}},"ip":"127.0.0.1","port":22{}}},"channelId":"{}"}})",
                            token.to_string(), session, cols, rows, extra, token.to_string()));
  }
  tty::ChannelToken open(const std::string& session, int rows = 24, int cols = 80) {
    auto token = fresh_token();
    auto answer = open_answer(session, token, rows, cols);
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    return token;
  }
  // Input once the run takes it.
  void type_when_ready(const tty::ChannelToken& token, const std::string& text) {
    std::string data = "[";
    for (unsigned char c : text) data += fmt::format("{}{}", data.size() > 1 ? "," : "", static_cast<int>(c));
    data += "]";
    ASSERT_TRUE(eventually([&] {
      auto answer = call("terminal_write", fmt::format(R"({{"channelId":"{}","data":{}}})", token.to_string(), data));
      return answer && answer->resolved();
    }, 20s));
  }
  bool run(const tty::ChannelToken& tab, const std::string& command, const std::string& expect,
           std::chrono::milliseconds limit = 20s) {
    const auto seen = tabs.output(tab).size();
    type_when_ready(tab, command + "\r");
    return tabs.wait_output(tab, expect, seen, limit);
  }
};

class SshTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = &shared_sshd(); }
  void SetUp() override {
    user_ = ssh_test::TestUser::get() ? &*ssh_test::TestUser::get() : nullptr;
    NEED_TEST_USER();
    ASSERT_PEER(*sshd_);
  }
  void add_session(SshRig& rig, const std::string& id, bool reuse = true, std::uint16_t port = 0) {
    rig.records->add_password_session(id, port ? port : sshd_->port(), user_->name, user_->password, reuse);
  }

  static Peer* sshd_;
  const ssh_test::TestUser* user_ = nullptr;
};
Peer* SshTerminal::sshd_ = nullptr;

TEST_F(SshTerminal, OpensEchoesAndResizes) {
  SshRig rig;
  add_session(rig, "s1", false);
  auto tab = rig.open("s1", 24, 80);
  EXPECT_TRUE(rig.run(tab, "echo round-$((20+22))", "round-42")) << rig.tabs.output(tab);
  EXPECT_TRUE(rig.run(tab, "stty size", "24 80"));
  rig.resize(tab, 40, 120);
  EXPECT_TRUE(rig.run(tab, "stty size", "40 120")) << rig.tabs.output(tab);
  EXPECT_TRUE(rig.run(tab, "echo $TERM", "xterm-256color"));
  rig.close(tab);
}

TEST_F(SshTerminal, TheLoginScriptGoesBeforeInputTypedDuringPreparation) {
  SshRig rig;
  add_session(rig, "s1", false);
  rig.records->sessions["s1"].login_shell = "echo LOGIN-$((1+1))\n";
  auto tab = rig.open("s1");
  rig.type_when_ready(tab, "echo TYPED-$((2+2))\r");
  ASSERT_TRUE(rig.tabs.wait_output(tab, "TYPED-4")) << rig.tabs.output(tab);
  const std::string out = rig.tabs.output(tab);
  ASSERT_NE(out.find("LOGIN-2"), std::string::npos) << out;
  EXPECT_LT(out.find("LOGIN-2"), out.find("TYPED-4"));
  rig.close(tab);
}

TEST_F(SshTerminal, CloseEndsTheRunAndReleasesTheShell) {
  SshRig rig;
  add_session(rig, "s1", false);
  utils::log::Capture capture;
  auto tab = rig.open("s1");
  ASSERT_TRUE(rig.run(tab, "echo ready", "ready"));
  std::weak_ptr<tty::Shell> shell = rig.shells->find_shell(tab);
  rig.close(tab);
  ASSERT_TRUE(rig.tabs.wait_notice(tab));
  EXPECT_EQ(rig.tabs.notices(tab), std::vector<std::string>{"通道关闭"});
  EXPECT_TRUE(eventually([&] { return has_message(capture, kShellTarget, Level::Info, "会话退出"); }));
  EXPECT_TRUE(eventually([&] { return shell.expired(); }));
  EXPECT_FALSE(has_message(capture, kShellTarget, Level::Error, "worker exited"));
}

// A tab whose session goes through a jump host: closing it ends the jump host's session too,
// nothing of ours stays connected to the jump host's server.
TEST_F(SshTerminal, ClosingATabOverAJumpHostEndsTheJumpHostsSession) {
  Peer jump("sshd.sh", "terminal-jump-released");
  ASSERT_PEER(jump);
  SshRig rig;
  add_session(rig, "s1");
  add_session(rig, "jump", true, jump.port());
  rig.records->sessions["s1"].proxy_type = module::ProxyJumpHost<module::JumpHostIdParam>{{"jump"}};
  const auto tab = fresh_token();
  auto opened = rig.call(
      "terminal_open",
      fmt::format(R"({{"initDto":{{"channelId":"{0}","sessionId":"s1","ttySize":{{"cols":80,"rows":24,"width":0,"height":0}},"proxyType":{{"type":"jumpHost","channelId":"null","sessionId":"jump","ip":"127.0.0.1","port":{1},"proxyType":{{"type":"direct"}}}},"ip":"127.0.0.1","port":22}},"channelId":"{0}"}})",
                  tab.to_string(), jump.port()));
  ASSERT_TRUE(opened && opened->resolved()) << (opened ? opened->value.dump() : "no answer");
  ASSERT_TRUE(rig.run(tab, "echo jumped-$((6*7))", "jumped-42")) << rig.tabs.output(tab);
  auto on_jump = [&] {
    return ssh_test::run(fmt::format("ss -Htn state connected exclude time-wait '( sport = :{0} or dport = :{0} )'",
                                     jump.port()))
        .value_or("ss failed");
  };
  EXPECT_FALSE(on_jump().empty());
  rig.close(tab);
  EXPECT_TRUE(eventually([&] { return on_jump().empty(); }, 10s)) << on_jump();
}

TEST_F(SshTerminal, ExitKeepsTheLastOutputBeforeTheNotice) {
  SshRig rig;
  add_session(rig, "s1", false);
  auto tab = rig.open("s1");
  ASSERT_TRUE(rig.run(tab, "echo ready", "ready"));
  rig.type_when_ready(tab, "trap 'echo LAST-WORDS-$((3*3))' EXIT; exit\r");
  ASSERT_TRUE(rig.tabs.wait_notice(tab));
  EXPECT_EQ(rig.tabs.notices(tab), std::vector<std::string>{"通道关闭"});
  const std::string out = rig.tabs.output(tab);
  EXPECT_NE(out.find("LAST-WORDS-9"), std::string::npos) << out;
  auto write = rig.call("terminal_write", fmt::format(R"({{"channelId":"{}","data":[97]}})", tab.to_string()));
  ASSERT_TRUE(write && write->rejected());
  EXPECT_EQ(write->value, "断开连接");
  rig.close(tab);
}

TEST_F(SshTerminal, AWrongPasswordRegistersNothing) {
  SshRig rig;
  rig.records->add_password_session("s1", sshd_->port(), user_->name, "not the password", false);
  utils::log::Capture capture;
  auto token = fresh_token();
  auto answer = rig.open_answer("s1", token);
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value, "验证失败：用户名或密码错误");
  EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{"验证失败：用户名或密码错误"});
  EXPECT_EQ(rig.shells->size(), 0u);

  // A session without a stored row: rejected, not logged.
  capture.clear();
  auto missing = rig.open_answer("nothing", fresh_token());
  ASSERT_TRUE(missing && missing->rejected());
  EXPECT_EQ(missing->value, "当前会话不存在");
}

TEST_F(SshTerminal, PooledConnectionsAreCountedAndReleased) {
  SshRig rig;
  add_session(rig, "s1", true);
  utils::log::Capture capture;
  auto one = rig.open("s1");
  auto two = rig.open("s1");
  const std::string key = fmt::format("{}@127.0.0.1:{}", user_->name, sshd_->port());
  auto& pool = rig.connections->ssh_connections.pool();
  EXPECT_EQ(pool.ref_count(key), 2u);
  auto ssh_one = rig.shells->ssh_connection(one);
  auto ssh_two = rig.shells->ssh_connection(two);
  ASSERT_TRUE(ssh_one && ssh_two);
  EXPECT_EQ(*ssh_one, *ssh_two);
  EXPECT_TRUE(rig.run(one, "echo first", "first"));
  EXPECT_TRUE(rig.run(two, "echo second", "second"));
  rig.close(one);
  EXPECT_EQ(pool.ref_count(key), 1u);
  EXPECT_TRUE(rig.run(two, "echo still", "still"));
  rig.close(two);
  EXPECT_FALSE(rig.connections->ssh_connections.has_connection(key));
  EXPECT_TRUE(has_message(capture, "Norvik::tty::manager", Level::Info, fmt::format("SSH会话 {} 引用计数为0，可以清理", key)));
}

TEST_F(SshTerminal, WithoutReuseNothingIsPooled) {
  SshRig rig;
  add_session(rig, "s1", false);
  auto one = rig.open("s1");
  auto two = rig.open("s1");
  EXPECT_EQ(rig.connections->ssh_connections.pool().size(), 0u);
  auto a = rig.shells->ssh_connection(one);
  auto b = rig.shells->ssh_connection(two);
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->get(), (*b)->get());
  rig.close(one);
  rig.close(two);
}

TEST_F(SshTerminal, ACutPooledConnectionIsReconnectedByTheNextOpen) {
  ssh_test::Relay relay(sshd_->port());
  SshRig rig;
  add_session(rig, "s1", true, relay.port());
  rig.records->sessions["s1"].keepalive_interval = 300;
  rig.records->sessions["s1"].keepalive_max = 2;
  utils::log::Capture capture;
  auto first = rig.open("s1");
  ASSERT_TRUE(rig.run(first, "echo before", "before"));
  auto ssh = rig.shells->ssh_shell(first).value_or(nullptr);
  ASSERT_TRUE(ssh);
  relay.blackhole_existing();
  ASSERT_TRUE(eventually([&] { return ssh->connection()->get()->is_closed(); }, 20s));
  ASSERT_TRUE(rig.tabs.wait_notice(first));  // the terminal on it ended

  auto second = rig.open("s1");
  const std::string key = fmt::format("{}@127.0.0.1:{}", user_->name, relay.port());
  EXPECT_TRUE(has_message(capture, "Norvik::tty::manager", Level::Info,
                          fmt::format("SSH Session {} is closed, reconnecting...", key)));
  EXPECT_EQ(rig.connections->ssh_connections.pool().ref_count(key), 2u);
  EXPECT_TRUE(rig.run(second, "echo after", "after"));
  rig.close(first);
  rig.close(second);
}

TEST_F(SshTerminal, LargeOutputArrivesExactly) {
  // 1 MiB of mixed text: ASCII, CJK and four-byte characters, so reads cut characters everywhere.
  // One file per run: the suites of other checkouts may run this test at the same time.
  const fs::path file = "/tmp/norvik-terminal-cjk-" + std::to_string(::getpid()) + ".txt";
  std::string text;
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"abc ", "终端", "日本語", "😀", "é", "\n", "0123456789", "한국어 "};
  while (text.size() < (1u << 20)) text += pieces[random() % pieces.size()];
  text += "\n";
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  SshRig rig;
  add_session(rig, "s1", false);
  auto tab = rig.open("s1");
  ASSERT_TRUE(rig.run(tab, "stty -echo; echo NO''ECHO", "NOECHO"));
  ASSERT_TRUE(rig.run(tab, "printf '__ST''ART__\\n'; cat " + file.string() + "; printf '__D''ONE__\\n'", "__DONE__", 60s));
  std::string out = rig.tabs.output(tab);
  const auto start = out.find("__START__\r\n");
  const auto done = out.find("__DONE__");
  ASSERT_NE(start, std::string::npos);
  std::string body = out.substr(start + 11, done - start - 11);
  std::string unix_lines;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    unix_lines.push_back(body[i]);
  }
  EXPECT_EQ(unix_lines.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(unix_lines == text) << "got " << unix_lines.size() << " bytes, sent " << text.size() << "\n" << out.substr(0, 600);
  rig.close(tab);
  fs::remove(file);
}

TEST_F(SshTerminal, AFloodStopsAtTheWindowWhileTheServerHoldsTheRestAndOtherChannelsFlow) {
  SshRig rig;
  add_session(rig, "s1", true);
  auto flood = rig.open("s1");
  auto other = rig.open("s1");  // the same pooled connection
  // split markers: input is taken before the shell runs, and its echo must not count as the answer
  ASSERT_TRUE(rig.run(flood, "echo rea''dy-1", "ready-1"));
  ASSERT_TRUE(rig.run(other, "echo rea''dy-2", "ready-2"));
  constexpr int kLines = 400000;  // some 2.7 MB, over twice the window
  rig.tabs.hold_consumer(flood);
  const std::size_t from = rig.tabs.output(flood).size();
  rig.type_when_ready(flood, fmt::format("seq 1 {}; echo SEQ''-DONE\r", kLines));
  const std::size_t held = rig.tabs.settled_output(flood) - from;
  // the reader stopped within the window (plus the one event that crossed it)
  EXPECT_LE(held, tty::CreditWindow::kDefaultLimit + 128 * 1024);
  EXPECT_EQ(rig.tabs.output(flood).find("SEQ-DONE", from), std::string::npos);
  // the remote program is still there, blocked on its write, and the connection's other channel
  // flows meanwhile
  EXPECT_TRUE(rig.run(other, "pgrep -x -u \"$(id -u)\" seq >/dev/null && echo SEQ-''BLOCKED", "SEQ-BLOCKED"))
      << rig.tabs.output(other);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rig.tabs.output(flood).size() - from, held);

  rig.tabs.resume_consumer();
  ASSERT_TRUE(rig.tabs.wait_output(flood, "SEQ-DONE", from, 60s));
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += fmt::format("{}\r\n", i);
  const std::string out = rig.tabs.output(flood);
  const auto start = out.find("1\r\n2\r\n3\r\n", from);  // after the shell's mode changes
  ASSERT_NE(start, std::string::npos) << out.substr(from, 300);
  const auto body = out.substr(start, out.find("SEQ-DONE", start) - start);
  EXPECT_TRUE(body == expected) << "got " << body.size() << " bytes of " << expected.size();
  rig.close(flood);
  rig.close(other);
}

TEST_F(SshTerminal, OutputToABusyTabIsGatheredAndATabThatKeepsUpGetsEachPieceAtOnce) {
  // Lines a couple of milliseconds apart, each its own write on the server and so its own packet.
  constexpr int kLines = 150;
  const std::string trickle = fmt::format(
      "perl -e '$|=1; for (1..{}) {{ print \"trickle-$_\\n\"; select(undef,undef,undef,0.002) }}'; echo TRICKLE''-DONE\r",
      kLines);
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += fmt::format("trickle-{}\r\n", i);
  struct Case {
    const char* name;
    bool busy;  // the tab holds on to what it was sent, as a page busy with the last of a flood does
  };
  for (const Case c : {Case{"a tab that consumes each piece", false}, Case{"a tab still busy with earlier output", true}}) {
    SCOPED_TRACE(c.name);
    SshRig rig;
    add_session(rig, "s1", false);
    auto tab = rig.open("s1");
    ASSERT_TRUE(rig.run(tab, "stty -echo; echo NO''ECHO", "NOECHO"));
    if (c.busy) rig.tabs.hold_consumer(tab);
    const std::size_t from = rig.tabs.output(tab).size();
    const std::size_t events_before = rig.tabs.received(tab).size();
    const auto start = std::chrono::steady_clock::now();
    rig.type_when_ready(tab, trickle);
    ASSERT_TRUE(rig.tabs.wait_output(tab, "TRICKLE-DONE", from, 30s)) << rig.tabs.output(tab).substr(from, 300);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string out = rig.tabs.output(tab);
    const auto body = out.find("trickle-1\r\n", from);
    ASSERT_NE(body, std::string::npos) << out.substr(from, 300);
    // nothing lost, doubled or reordered on the way, however it was cut
    EXPECT_EQ(out.substr(body, expected.size()), expected);
    const std::size_t events = rig.tabs.received(tab).size() - events_before;
    if (c.busy) {
      // at most one event per gathering span, however the packets came
      EXPECT_LE(events, static_cast<std::size_t>(elapsed / 5ms) + 2) << "in " << (elapsed / 1ms) << " ms";
    } else {
      // nothing waits for company: the lines come about as they were written
      EXPECT_GE(events, static_cast<std::size_t>(kLines / 4));
    }
    rig.tabs.resume_consumer();
    rig.close(tab);
  }
}

TEST_F(SshTerminal, X11ForwardingSetsTheRemoteDisplay) {
  SshRig rig;
  add_session(rig, "s1", false);
  rig.records->sessions["s1"].x11 = true;
  utils::log::Capture capture;
  auto tab = rig.open("s1");
  EXPECT_TRUE(rig.run(tab, "echo DISPLAY=[$DISPLAY]", "DISPLAY=[localhost:")) << rig.tabs.output(tab);
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "X11转发请求成功！"));
  rig.close(tab);
}

// A server that logs in but never answers the shell's channel open: the tab is told why once the
// open limit has passed, instead of staying at "connecting" with its worker held for good.
TEST(SshTerminalSilentServer, AShellChannelThatNeverOpensEndsTheTabWithItsText) {
  ssh_test::SilentChannelServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ssh_test::ShortOpenLimit limit(500ms);
  SshRig rig;
  rig.records->add_password_session("silent", server.port(), "anyone", "any password", false);
  auto tab = rig.open("silent");
  ASSERT_TRUE(rig.tabs.wait_notice(tab, 20s)) << "the tab still waits";
  EXPECT_EQ(rig.tabs.notices(tab), std::vector<std::string>{"session channel open timed out after 500 ms"});
  EXPECT_EQ(server.logins(), 1);
  EXPECT_GE(server.dropped_opens(), 1);
  rig.close(tab);
}

}  // namespace
