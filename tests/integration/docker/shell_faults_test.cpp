// How a container shell ends when something goes wrong, and what it logs on the way: a broken
// stream, a refused resize, a jump host whose target never answers, a jump host that is slow to
// log in, and the exec session's own log lines on an ordinary run.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "integration/docker/rig.hpp"
#include "support/loopback.hpp"
#include "tty/terminal/docker_shell.hpp"
#include "utils/log.hpp"

namespace {

using namespace docker_it;
using ssh_test::Peer;
using utils::log::Level;

constexpr std::string_view kService = "Norvik::service::docker_service";
constexpr std::string_view kShell = "Norvik::tty::shell_manager::docker_shell";

struct ShellRig : terminal_it::Rig {
  DockerRig docker{connections};
  ShellRig() : Rig(service::TerminalLookups{}) {}

  tty::ChannelToken open_shell(const std::string& key, const std::string& container) {
    auto token = terminal_it::fresh_token();
    Json dto = {{"connectionKey", key}, {"containerId", container}, {"command", "bash"}};
    auto answer = call("docker_terminal_open", Json{{"initConnectDto", dto}, {"channelId", token.to_string()}}.dump());
    EXPECT_RESOLVED(answer);
    return token;
  }
  bool run(const tty::ChannelToken& tab, const std::string& line, const std::string& expect) {
    type(tab, line + "\r");
    return tabs.wait_output(tab, expect, 0, 20s);
  }
  std::string first_notice(const tty::ChannelToken& tab, std::chrono::milliseconds limit = 30s) {
    if (!terminal_it::eventually([&] { return !tabs.notices(tab).empty(); }, limit)) return "";
    return tabs.notices(tab)[0];
  }
  bool ended(const tty::ChannelToken& tab) {
    auto after = call("terminal_write", Json{{"channelId", tab.to_string()}, {"data", {65}}}.dump());
    return after && after->rejected() && after->value == "断开连接";
  }
};

std::string key_of(const std::optional<norvik_test::Answer>& opened) {
  return opened && opened->resolved() ? opened->value.get<std::string>() : "";
}

bool has(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// A loopback listener: answers its first connection with `first_reply` (nothing: never accepts),
// then takes no more, with its queue full, so a later connection attempt is never answered.
class StallingListener {
 public:
  explicit StallingListener(std::string first_reply) {
    fd_ = norvik_test::listen_loopback(port_, first_reply.empty() ? 64 : 0);
    if (first_reply.empty()) return;
    thread_ = std::thread([this, reply = std::move(first_reply)] {
      int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(peer);
      served_.set_value();
    });
  }
  ~StallingListener() {
    close_now();
    for (int f : fillers_) ::close(f);
  }
  // Takes the one place left in the accept queue (whose length is one), so the next attempt's
  // handshake is dropped and the connecting side waits.
  void fill() {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(f);
  }
  // Ends every connection waiting in the queue (they are reset), and refuses new ones.
  void close_now() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }
  // Whether the first connection was answered and closed within `limit`. The listener's thread
  // reports it after its reply went out, so the client may hold the reply before it is reported.
  bool served(std::chrono::milliseconds limit) const {
    return served_reported_.wait_for(limit) == std::future_status::ready;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::promise<void> served_;
  std::shared_future<void> served_reported_ = served_.get_future().share();
  std::thread thread_;
  std::vector<int> fillers_;
};

// An ordinary run writes the exec session's steps at their levels: create, start, upgrade,
// resize and close, each naming the exec id.
TEST(DockerShellFaults, AnOrdinaryRunLogsTheExecSessionsSteps) {
  ASSERT_PEER(engine());
  ShellRig rig;
  const std::string key = key_of(rig.docker.open(engine().port()));
  ASSERT_FALSE(key.empty());
  utils::log::Capture capture;
  auto tab = rig.open_shell(key, "nv-sleep");
  ASSERT_TRUE(rig.run(tab, "echo log-$((6*7))", "log-42")) << rig.tabs.output(tab);
  rig.resize(tab, 30, 100);
  ASSERT_TRUE(rig.run(tab, "stty size", "30 100")) << rig.tabs.output(tab);
  rig.close(tab);
  ASSERT_TRUE(terminal_it::eventually(
      [&] { return !capture.messages(kShell, Level::Info).empty() && capture.messages(kShell, Level::Info).back().ends_with("已完全关闭"); },
      20s));

  auto created = capture.messages(kService, Level::Info);
  ASSERT_FALSE(created.empty());
  ASSERT_TRUE(created[0].starts_with("成功创建 exec 会话，ID: ")) << created[0];
  const std::string id = created[0].substr(std::string("成功创建 exec 会话，ID: ").size());
  ASSERT_FALSE(id.empty());
  const std::string base = fmt::format("http://127.0.0.1:{}", engine().port());
  EXPECT_EQ(capture.messages(kService, Level::Debug),
            (std::vector<std::string>{"创建 exec 会话，URL: " + base + "/containers/nv-sleep/exec",
                                      "启动 exec 会话，URL: " + base + "/exec/" + id + "/start",
                                      "调整执行会话TTY大小: exec_id=" + id + ", rows=30, cols=100"}));
  EXPECT_EQ(capture.messages(kService, Level::Info),
            (std::vector<std::string>{"成功创建 exec 会话，ID: " + id, "成功升级 exec 会话，ID: " + id,
                                      "执行会话TTY大小调整成功: exec_id=" + id}));
  EXPECT_EQ(capture.messages(kShell, Level::Debug), std::vector<std::string>{"创建的 exec 会话 ID: " + id});
  auto shell_info = capture.messages(kShell, Level::Info);
  ASSERT_GE(shell_info.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(shell_info.end() - 4, shell_info.end()),
            (std::vector<std::string>{"初始化Shell通道成功", "收到关闭信号，正在关闭 Docker exec 会话: " + id,
                                      "Docker exec 会话 " + id + " 正在清理资源", "Docker exec 会话 " + id + " 已完全关闭"}));
  EXPECT_TRUE(capture.messages(kService, Level::Error).empty());
  EXPECT_TRUE(capture.messages(kShell, Level::Error).empty());
}

// The stream to the Engine breaks under a running shell (the kernel aborts the connection): the
// run ends with that error, in the tab and in the log, not as an ordinary exit.
TEST(DockerShellFaults, ABrokenStreamEndsTheRunWithItsError) {
  ASSERT_PEER(engine());
  ShellRig rig;
  const std::string key = key_of(rig.docker.open(engine().port()));
  ASSERT_FALSE(key.empty());
  auto tab = rig.open_shell(key, "nv-sleep");
  ASSERT_TRUE(rig.run(tab, "echo up-$((6*7))", "up-42")) << rig.tabs.output(tab);
  utils::log::Capture capture;
  // Every connection of ours to the Engine; the shell's upgraded stream is among them.
  ASSERT_TRUE(ssh_test::run(fmt::format("ss -K 'dst 127.0.0.1:{}' >/dev/null 2>&1; true", engine().port())));
  const std::string notice = rig.first_notice(tab);
  EXPECT_EQ(notice, "Software caused connection abort");
  EXPECT_TRUE(has(capture.messages("Norvik::tty", Level::Error), "worker exited with " + notice))
      << ::testing::PrintToString(capture.messages("Norvik::tty", Level::Error));
  for (const auto& line : capture.messages(kShell, Level::Info)) EXPECT_FALSE(line.ends_with("已完全关闭")) << line;
  EXPECT_TRUE(rig.ended(tab));
}

// The Engine refuses a resize (its container is paused): the run ends with the refusal's text,
// logged at Error.
TEST(DockerShellFaults, ARefusedResizeEndsTheRun) {
  ASSERT_PEER(engine());
  ASSERT_TRUE(engine_cli("create --name nv-pause --network none localhost/bb:latest sleep 100000"));
  ASSERT_TRUE(engine_cli("start nv-pause"));
  ShellRig rig;
  const std::string key = key_of(rig.docker.open(engine().port()));
  ASSERT_FALSE(key.empty());
  auto tab = rig.open_shell(key, "nv-pause");
  ASSERT_TRUE(rig.run(tab, "echo ready-$((6*7))", "ready-42")) << rig.tabs.output(tab);
  utils::log::Capture capture;
  ASSERT_TRUE(engine_cli("pause nv-pause"));
  rig.resize(tab, 50, 160);
  const std::string notice = rig.first_notice(tab);
  EXPECT_TRUE(std::regex_match(notice, std::regex("调整执行会话TTY大小失败: exec_id=[0-9a-f]+, status=409 Conflict")))
      << notice;
  EXPECT_EQ(capture.messages(kService, Level::Error), std::vector<std::string>{notice});
  EXPECT_TRUE(rig.ended(tab));
  engine_cli("unpause nv-pause");
  remove_container("nv-pause");
}

// Over a jump host whose channel to the Engine is never answered, the run gives up after its
// 10 s and its io_context goes; the channel's late end (here when the jump host's connection
// closes) must not reach into it. Run under the sanitizer build, this is a use after free when it
// does.
TEST(DockerShellFaults, AJumpChannelThatNeverOpensOutlivesTheRunSafely) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer jump_sshd("sshd.sh", "faults-jump-sshd");
  ASSERT_PEER(jump_sshd);
  StallingListener target("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ShellRig rig;
  rig.docker.records->add_password_session("jump", jump_sshd.port(), user.name, user.password);
  const Json jump = {{"type", "jumpHost"}, {"channelId", "null"}, {"sessionId", "jump"}, {"ip", "127.0.0.1"},
                     {"port", jump_sshd.port()}, {"proxyType", {{"type", "direct"}}}};
  const std::string key = key_of(rig.docker.open(target.port(), jump));
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(target.served(10s));
  target.fill();

  auto tab = rig.open_shell(key, "any");
  const std::string notice = rig.first_notice(tab, 40s);
  EXPECT_EQ(notice, fmt::format("Docker Engine request failed (POST /containers/any/exec): connect to 127.0.0.1:{} "
                                "timed out after 10 s",
                                target.port()));
  // The target goes: the jump host's next connection attempt is refused, and it fails the open
  // (within the attempt's next retry, at most some 20 s on).
  utils::log::Capture capture;
  target.close_now();
  auto late = [&] {
    for (const auto& line : capture.messages(kService, Level::Debug))
      if (line.starts_with("a jump channel open ended after its wait was given up")) return true;
    return false;
  };
  EXPECT_TRUE(terminal_it::eventually(late, 60s)) << ::testing::PrintToString(capture.messages(kService, Level::Debug));

  // Everything still works and ends as it should.
  rig.close(tab);
  EXPECT_RESOLVED(rig.docker.call("docker_close", {{"connectionKey", key}}));
  auto to_jump = [&] {
    return ssh_test::run(fmt::format("ss -Htn state established '( dport = :{} )'", jump_sshd.port())).value_or("?");
  };
  EXPECT_TRUE(terminal_it::eventually([&] { return to_jump().empty(); }, 20s)) << to_jump();
}

// Opening through a jump host that is slow to answer holds no thread of the command pool: while
// many such opens wait, other commands are answered at once.
TEST(DockerShellFaults, ASlowJumpHostHoldsNoCommandThread) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  StallingListener silent_jump("");  // takes the TCP connection and never says a word
  DockerRig rig;
  rig.records->add_password_session("slow", silent_jump.port(), user.name, user.password);
  const Json jump = {{"type", "jumpHost"}, {"channelId", "null"}, {"sessionId", "slow"}, {"ip", "127.0.0.1"},
                     {"port", silent_jump.port()}, {"proxyType", {{"type", "direct"}}}};
  const std::size_t many = 2 * std::max(4u, std::thread::hardware_concurrency()) + 2;
  std::vector<norvik_test::PendingCall> opens(many);
  for (auto& pending : opens) {
    plugin::Invocation call{"docker_open",
                            plugin::JsonText{Json{{"initDockerConnectDto", {{"ip", "127.0.0.1"},
                                                                            {"port", engine().port()},
                                                                            {"sessionId", "s1"},
                                                                            {"proxyType", jump}}}}
                                                 .dump()},
                            pending.responder("docker_open")};
    ASSERT_TRUE(rig.dispatcher.invoke(call));
  }
  std::this_thread::sleep_for(500ms);
  const auto started = std::chrono::steady_clock::now();
  auto direct = rig.open(engine().port());
  EXPECT_RESOLVED(direct);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (auto& pending : opens) EXPECT_FALSE(pending.wait(0ms)) << "a slow open was answered early";
  // The jump host goes: every waiting open fails.
  silent_jump.close_now();
  for (auto& pending : opens) {
    auto answer = pending.wait(60s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->rejected()) << answer->value.dump();
  }
}

}  // namespace
