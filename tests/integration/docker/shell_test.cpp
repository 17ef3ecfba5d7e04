// A bash inside a container as a terminal tab, against a real Engine: echo, keys typed before the start,
// resize, a large output, closing, a stopped container, and the routes the start goes through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "integration/docker/rig.hpp"

namespace {

using namespace docker_it;
using ssh_test::Peer;

// The terminal commands and the Docker commands over one connection manager.
struct ShellRig : terminal_it::Rig {
  DockerRig docker{connections};
  ShellRig() : Rig(service::TerminalLookups{}) {}

  tty::ChannelToken open_shell(const std::string& key, const std::string& container, bool snake = false) {
    auto token = terminal_it::fresh_token();
    Json dto = snake ? Json{{"command", "bash"}, {"connection_key", key}, {"container_id", container}}
                     : Json{{"connectionKey", key}, {"containerId", container}, {"ttySize", nullptr}, {"command", "bash"}};
    auto answer = call("docker_terminal_open", Json{{"initConnectDto", dto}, {"channelId", token.to_string()}}.dump());
    EXPECT_RESOLVED(answer);
    return token;
  }
  bool run(const tty::ChannelToken& tab, const std::string& line, const std::string& expect) {
    type(tab, line + "\r");
    return tabs.wait_output(tab, expect, 0, 20s);
  }
};

// TCP_NODELAY of each socket of this process connected to the Engine's port.
std::vector<bool> nodelay_to_port(std::uint16_t port) {
  std::vector<bool> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    const std::uint16_t peer_port =
        peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port)
        : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                                     : 0;
    if (peer_port != port) continue;
    int on = 0;
    socklen_t size = sizeof on;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
    found.push_back(on != 0);
  }
  return found;
}

std::string key_of(const std::optional<norvik_test::Answer>& opened) {
  return opened && opened->resolved() ? opened->value.get<std::string>() : "";
}

TEST(DockerShell, RunsBashInARunningContainer) {
  ASSERT_PEER(engine());
  ShellRig rig;
  const std::string key = key_of(rig.docker.open(engine().port()));
  ASSERT_FALSE(key.empty());

  auto tab = rig.open_shell(key, "nv-sleep");
  // Typed at once, before the shell has started: kept in order.
  rig.type(tab, "echo first-");
  rig.type(tab, "$((1+1))\r");
  EXPECT_TRUE(rig.tabs.wait_output(tab, "first-2", 0, 20s)) << rig.tabs.output(tab);
  EXPECT_TRUE(rig.run(tab, "echo nv-$((6*7))", "nv-42")) << rig.tabs.output(tab);
  // Every connection to the Engine, the terminal's stream among them, sends a small write at once:
  // under Nagle's rule a key typed before the previous one is acknowledged would wait a round trip.
  const auto nodelay = nodelay_to_port(engine().port());
  EXPECT_FALSE(nodelay.empty());
  EXPECT_EQ(std::count(nodelay.begin(), nodelay.end(), false), 0);
  rig.resize(tab, 40, 120);
  EXPECT_TRUE(rig.run(tab, "stty size", "40 120")) << rig.tabs.output(tab);

  // 1 MiB of CJK text arrives whole, each character intact across reads.
  std::ifstream in(engine().dir() / "rootfs/data/cjk.txt", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(expected.size(), 1048576u);
  rig.type(tab, "stty -onlcr; cat /data/cjk.txt; echo; echo cat-done\r");
  ASSERT_TRUE(rig.tabs.wait_output(tab, "cat-done\n", 0, 60s)) << rig.tabs.output(tab).size();
  const std::string all = rig.tabs.output(tab);
  EXPECT_NE(all.find(expected), std::string::npos);
  EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos);

  // A clean exit ends the tab without a notice.
  rig.type(tab, "stty onlcr; exit\r");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(rig.tabs.notices(tab).empty());
  auto after = rig.call("terminal_write", Json{{"channelId", tab.to_string()}, {"data", {65}}}.dump());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->rejected());
  EXPECT_EQ(after->value, "断开连接");
}

TEST(DockerShell, FailuresReachTheTab) {
  ASSERT_PEER(engine());
  ShellRig rig;
  const std::string key = key_of(rig.docker.open(engine().port()));
  ASSERT_FALSE(key.empty());
  // A container that does not run: the Engine's refusal, in red in the tab.
  auto stopped = rig.open_shell(key, "nv-stopped", true);
  ASSERT_TRUE(terminal_it::eventually([&] { return !rig.tabs.notices(stopped).empty(); }, 20s));
  EXPECT_TRUE(rig.tabs.notices(stopped)[0].starts_with("创建 exec 会话失败: ")) << rig.tabs.notices(stopped)[0];

  // No open connection under the key.
  auto token = terminal_it::fresh_token();
  auto missing = rig.call("docker_terminal_open",
                          Json{{"initConnectDto", {{"connectionKey", "x:1"}, {"containerId", "c"}, {"command", "bash"}}},
                               {"channelId", token.to_string()}}
                              .dump());
  EXPECT_REJECTED_WITH(missing, "请先打开DockerSession");
  // Both spellings of one member.
  auto twice = rig.call("docker_terminal_open",
                        Json{{"initConnectDto", {{"connectionKey", "x"}, {"connection_key", "y"}, {"containerId", "c"}, {"command", "b"}}},
                             {"channelId", token.to_string()}}
                            .dump());
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->rejected());
  EXPECT_NE(twice->value.get<std::string>().find("duplicate field `connection_key`"), std::string::npos) << twice->value.dump();
}

TEST(DockerShell, StartsThroughTheConnectionsRoute) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  Peer tinyproxy("tinyproxy.sh", "shell-tinyproxy", {std::to_string(engine().port())});
  Peer dante("dante.sh", "shell-dante");
  Peer& sshd = terminal_it::shared_sshd();
  ASSERT_PEER(tinyproxy);
  ASSERT_PEER(dante);
  ASSERT_PEER(sshd);
  ShellRig rig;
  rig.docker.records->add_password_session("jump", sshd.port(), user.name, user.password);
  const std::vector<Json> routes = {
      {{"type", "http"}, {"host", "127.0.0.1"}, {"port", tinyproxy.port()}},
      {{"type", "socket"}, {"host", "127.0.0.1"}, {"port", dante.port()}},
      {{"type", "jumpHost"}, {"channelId", "null"}, {"sessionId", "jump"}, {"ip", "127.0.0.1"}, {"port", sshd.port()},
       {"proxyType", {{"type", "direct"}}}},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.dump());
    const std::string key = key_of(rig.docker.open(engine().port(), route));
    ASSERT_FALSE(key.empty());
    auto tab = rig.open_shell(key, "nv-sleep");
    EXPECT_TRUE(rig.run(tab, "echo via-$((6*7))", "via-42")) << rig.tabs.output(tab);
    rig.close(tab);
    EXPECT_RESOLVED(rig.docker.call("docker_close", {{"connectionKey", key}}));
  }
}

}  // namespace

namespace {

// The page's connection goes while a shell through the jump host still runs: the entry is gone at
// once and the shell keeps working over the jump host's connection.
TEST(DockerShell, AShellOutlivesItsJumpHostEntry) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  Peer jump_sshd("sshd.sh", "shell-jump-sshd");
  ASSERT_PEER(jump_sshd);
  ShellRig rig;
  rig.docker.records->add_password_session("jump", jump_sshd.port(), user.name, user.password);
  const Json jump = {{"type", "jumpHost"}, {"channelId", "null"}, {"sessionId", "jump"}, {"ip", "127.0.0.1"},
                     {"port", jump_sshd.port()}, {"proxyType", {{"type", "direct"}}}};
  const std::string key = key_of(rig.docker.open(engine().port(), jump));
  ASSERT_FALSE(key.empty());
  auto tab = rig.open_shell(key, "nv-sleep");
  EXPECT_TRUE(rig.run(tab, "echo before-$((6*7))", "before-42")) << rig.tabs.output(tab);

  EXPECT_RESOLVED(rig.docker.call("docker_close", {{"connectionKey", key}}));
  EXPECT_FALSE(rig.docker.registered(key));
  EXPECT_REJECTED_WITH(rig.docker.call("docker_ping", {{"connectionKey", key}}), "Docker会话 未找到，请先调用 docker_open");
  EXPECT_TRUE(rig.run(tab, "echo after-$((6*8))", "after-48")) << rig.tabs.output(tab);
  rig.close(tab);
  // The shell was the jump host's last holder: its session with the jump host ends with it.
  auto to_jump = [&] {
    return ssh_test::run(fmt::format("ss -Htn state established '( dport = :{} )'", jump_sshd.port())).value_or("?");
  };
  EXPECT_TRUE(terminal_it::eventually([&] { return to_jump().empty(); }, 10s)) << to_jump();
}

}  // namespace
