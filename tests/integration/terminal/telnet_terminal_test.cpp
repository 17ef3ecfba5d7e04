// Telnet terminals against busybox telnetd, directly and through each kind of route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"
#include "support/loopback.hpp"
#include "tty/terminal/telnet_shell.hpp"

namespace {

using namespace terminal_it;
using ssh_test::Peer;

const std::string kFffd = "\xEF\xBF\xBD";

struct TelnetRig : Rig {
  std::map<std::string, service::TelnetTarget> targets;
  std::shared_ptr<FakeRecords> records;

  TelnetRig() : TelnetRig(std::make_shared<FakeRecords>()) {}
  explicit TelnetRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(this, stored)), records(stored) {}

  static service::TerminalLookups lookups_for(TelnetRig* self, std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.telnet_session = [self](const std::string& id) -> utils::Result<service::TelnetTarget> {
      auto it = self->targets.find(id);
      if (it == self->targets.end()) return utils::fail(fmt::format("telnet session[{}]不存在", id));
      return it->second;
    };
    lookups.ssh_records = std::move(stored);
    return lookups;
  }

  tty::ChannelToken open(std::uint16_t port, const std::string& proxy = R"({"type":"direct"})", int rows = 24,
                         int cols = 80) {
    const std::string id = fmt::format("t{}", targets.size());
    targets[id] = {"127.0.0.1", port};
    auto token = fresh_token();
    auto answer = call("telnet_terminal_open",
                       fmt::format(R"({{"initConnectDto":{{"sessionId":"{}","channelId":"x","ttySize":[{},{},0,0],"proxyType":{}}},"channelId":"{}"}})",
                                   id, cols, rows, proxy, token.to_string()));
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    return token;
  }

  // Types a command once the shell has shown its prompt, and waits for `expect` after it.
  bool run(const tty::ChannelToken& tab, const std::string& command, const std::string& expect) {
    const auto seen = tabs.output(tab).size();
    type(tab, command + "\r");
    return tabs.wait_output(tab, expect, seen);
  }
};


class TelnetTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell_server_ = &shared_shell_telnetd();
    login_server_ = std::make_unique<Peer>("telnetd.sh", "telnetd-login", std::vector<std::string>{"--login"});
  }
  static void TearDownTestSuite() { login_server_.reset(); }
  void SetUp() override {
    ASSERT_PEER(*shell_server_);
    ASSERT_PEER(*login_server_);
  }

  static Peer* shell_server_;
  static std::unique_ptr<Peer> login_server_;
};
Peer* TelnetTerminal::shell_server_ = nullptr;
std::unique_ptr<Peer> TelnetTerminal::login_server_;

TEST_F(TelnetTerminal, TheLoginPromptArrivesAsPlainText) {
  TelnetRig rig;
  auto tab = rig.open(login_server_->port());
  ASSERT_TRUE(rig.tabs.wait_output(tab, "login: ")) << rig.tabs.output(tab);
  const std::string text = rig.tabs.output(tab);
  EXPECT_NE(text.find("norvik telnet test server"), std::string::npos);
  EXPECT_EQ(text.find('\xFF'), std::string::npos);
  EXPECT_EQ(text.find(kFffd), std::string::npos);
  rig.close(tab);
}

TEST_F(TelnetTerminal, TheServerSeesTheOpenSizeAndEveryResize) {
  TelnetRig rig;
  auto tab = rig.open(shell_server_->port(), R"({"type":"direct"})", 30, 100);
  ASSERT_TRUE(rig.tabs.wait_output(tab, "$ ")) << rig.tabs.output(tab);
  // the server's shell is the unprivileged test user's, never root's
  EXPECT_TRUE(rig.run(tab, "echo uid=$(id -u)", "uid=" + std::to_string(::getpwnam("nvtest")->pw_uid))) << rig.tabs.output(tab);
  EXPECT_TRUE(rig.run(tab, "stty size", "30 100")) << rig.tabs.output(tab);
  rig.resize(tab, 40, 120);
  EXPECT_TRUE(rig.run(tab, "stty size", "40 120")) << rig.tabs.output(tab);
  rig.close(tab);
}

TEST_F(TelnetTerminal, TheServerEndingTheSessionClosesTheTab) {
  TelnetRig rig;
  auto tab = rig.open(shell_server_->port());
  ASSERT_TRUE(rig.tabs.wait_output(tab, "$ "));
  rig.type(tab, "exit\r");
  ASSERT_TRUE(rig.tabs.wait_output(tab, "\r\n[Telnet] 连接已关闭\r\n")) << rig.tabs.output(tab);
  // Once the tab shows the notice, input is refused at once.
  auto answer = rig.call("terminal_write", fmt::format(R"({{"channelId":"{}","data":[97]}})", tab.to_string()));
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value, "连接已断开");
  utils::log::Capture capture;
  rig.close(tab);
  EXPECT_EQ(capture.messages("Norvik::tty::shell_manager::manager", utils::log::Level::Info),
            std::vector<std::string>{"Telnet 连接已关闭"});
}

TEST_F(TelnetTerminal, AClosedPortIsReportedInTheTab) {
  TelnetRig rig;
  const auto port = norvik_test::unused_port();
  ASSERT_NE(port, 0);
  auto tab = rig.open(port);
  ASSERT_TRUE(rig.tabs.wait_output(tab, "\r\n[Telnet] 连接失败: Failed to connect to direct target 127.0.0.1:"))
      << rig.tabs.output(tab);
  auto answer = rig.call("terminal_write", fmt::format(R"({{"channelId":"{}","data":[97]}})", tab.to_string()));
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value, "连接已断开");
  rig.close(tab);
}

TEST_F(TelnetTerminal, ThroughSocks5AndHttpProxies) {
  Peer dante("dante.sh", "telnet-dante");
  Peer tinyproxy("tinyproxy.sh", "telnet-tinyproxy", {std::to_string(shell_server_->port())});
  ASSERT_PEER(dante);
  ASSERT_PEER(tinyproxy);
  TelnetRig rig;
  for (const std::string& proxy : {fmt::format(R"({{"type":"socket","host":"127.0.0.1","port":{}}})", dante.port()),
                                  fmt::format(R"({{"type":"http","host":"127.0.0.1","port":{}}})", tinyproxy.port())}) {
    SCOPED_TRACE(proxy);
    auto tab = rig.open(shell_server_->port(), proxy);
    ASSERT_TRUE(rig.tabs.wait_output(tab, "$ ")) << rig.tabs.output(tab);
    EXPECT_TRUE(rig.run(tab, "echo via-$((40+2))", "via-42"));
    rig.close(tab);
  }
}

TEST_F(TelnetTerminal, ThroughAnSshJumpHost) {
  NEED_TEST_USER();
  const auto& user = ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  TelnetRig rig;
  rig.records->add_password_session("jump1", sshd.port(), user->name, user->password);
  auto tab = rig.open(shell_server_->port(),
                      R"({"type":"jumpHost","jumpHostId":"jump1","channelId":"","sessionId":"jump1","ip":"127.0.0.1","port":22,"proxyType":{"type":"direct"}})");
  ASSERT_TRUE(rig.tabs.wait_output(tab, "$ ")) << rig.tabs.output(tab);
  EXPECT_TRUE(rig.run(tab, "echo jumped-$((6*7))", "jumped-42"));
  rig.close(tab);

  // A jump host that refuses the login: its text in the tab.
  rig.records->add_password_session("jump2", sshd.port(), user->name, "wrong password");
  auto refused = rig.open(shell_server_->port(), R"({"type":"jumpHost","channelId":"","sessionId":"jump2","ip":"x","port":1,"proxyType":{"type":"direct"}})");
  EXPECT_TRUE(rig.tabs.wait_output(refused, "\r\n[Telnet] 验证失败：用户名或密码错误\r\n", 0, 60s))
      << rig.tabs.output(refused);
  rig.close(refused);
}

// A loopback server run by the test itself.
class ScriptedServer {
 public:
  ScriptedServer() {
    listener_ = norvik_test::listen_loopback(port_, 4);
  }
  ~ScriptedServer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int accept_one() {
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_;
  }

 private:
  int listener_ = -1, peer_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TelnetSession, RepliesAreWrittenBeforeTheTextOfTheSameRead) {
  ScriptedServer server;
  std::atomic<int> peer{-1};
  std::thread accept([&] {
    int fd = server.accept_one();
    peer = fd;  // before the bytes go out: the text's event looks at this end
    const std::string script = std::string("\xFF\xFD\x01", 3) + "hello";  // DO ECHO, then text
    [[maybe_unused]] auto n = ::write(fd, script.data(), script.size());
  });
  std::mutex mutex;
  std::condition_variable seen;
  std::string reply_at_text;
  bool got_text = false;
  auto emit = std::make_shared<const tty::EventEmitter>([&](const std::string& name, nlohmann::ordered_json payload,
                                                             const tty::EventConsumed& consumed) {
    if (consumed) consumed();
    if (name != "shell-rx" || payload["data"] != "hello") return;
    char buffer[16];
    const ssize_t n = ::recv(peer.load(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    std::lock_guard lock(mutex);
    reply_at_text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    got_text = true;
    seen.notify_all();
  });
  tty::TelnetTerminalConfig config{"127.0.0.1", server.port(), {}, std::chrono::seconds(5), {80, 24, 0, 0}};
  auto token = fresh_token();
  auto shell = std::make_shared<tty::TelnetRemoteShell>(config, token, nullptr);
  shell->attach_sink(tty::ShellEventSink(token, emit));
  std::thread run([&] { (void)shell->run(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(seen.wait_for(lock, 10s, [&] { return got_text; }));
  }
  EXPECT_EQ(reply_at_text, std::string("\xFF\xFC\x01", 3));  // WONT ECHO was already there
  accept.join();
  ASSERT_TRUE(eventually([&] { return shell->close().has_value(); }));
  run.join();
}

TEST(TelnetSession, AProxyThatNeverAnswersEndsInTheTimeout) {
  ScriptedServer silent;  // accepts (the kernel does) and never answers the SOCKS5 greeting
  Tabs tabs;
  tty::TelnetTerminalConfig config{"127.0.0.1", 23, module::ProxySocks5{"127.0.0.1", silent.port(), std::nullopt},
                                   std::chrono::milliseconds(800), {80, 24, 0, 0}};
  auto token = fresh_token();
  auto shell = std::make_shared<tty::TelnetRemoteShell>(config, token, nullptr);
  shell->attach_sink(tty::ShellEventSink(token, tabs.emitter()));
  const auto started = std::chrono::steady_clock::now();
  auto result = shell->run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "连接超时");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_EQ(tabs.output(token), "\r\n[Telnet] 连接超时\r\n");
  EXPECT_EQ(shell->write("x").error().message, "连接已断开");
}

}  // namespace
