// The Engine reached through each route of a saved Docker host: SOCKS5 (dante), an HTTP proxy
// (tinyproxy), and an SSH jump host, whose tunnel is made of in-process channels only.
#include <filesystem>
#include <fstream>

#include "integration/docker/rig.hpp"
#include "utils/log.hpp"

namespace {

using namespace docker_it;
using ssh_test::Peer;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Listening TCP sockets of this process.
std::string our_listeners() {
  return ssh_test::run(fmt::format("ss -Hltnp | grep 'pid={},' || true", ::getpid())).value_or("?");
}

// A container list through the open connection, as a check that the route carries requests.
void lists_through(DockerRig& rig, const std::string& key) {
  auto listed = rig.call("docker_list_containers", {{"connectionKey", key}, {"all", true}});
  ASSERT_RESOLVED(listed);
  EXPECT_FALSE(listed->value.empty());
}

TEST(DockerRoutes, ThroughSocks5WithAndWithoutCredentials) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  Peer dante("dante.sh", "docker-dante", {"--log-connect"});
  ASSERT_PEER(dante);
  for (bool with_login : {false, true}) {
    SCOPED_TRACE(with_login);
    DockerRig rig;
    Json proxy = {{"type", "socket"}, {"host", "127.0.0.1"}, {"port", dante.port()}};
    if (with_login) proxy["auth"] = {{"username", user.name}, {"password", user.password}};
    auto opened = rig.open(engine().port(), proxy);
    ASSERT_RESOLVED(opened);
    EXPECT_EQ(opened->value, fmt::format("127.0.0.1:{}:socks5:127.0.0.1:{}", engine().port(), dante.port()));
    lists_through(rig, opened->value.get<std::string>());
  }
  EXPECT_NE(file_text(dante.dir() / "danted.log").find(fmt::format("127.0.0.1.{}", engine().port())), std::string::npos)
      << file_text(dante.dir() / "danted.log");
}

TEST(DockerRoutes, ThroughAnHttpProxyWithAndWithoutCredentials) {
  ASSERT_PEER(engine());
  const std::string port = std::to_string(engine().port());
  Peer open_proxy("tinyproxy.sh", "docker-tinyproxy", {port});
  Peer login_proxy("tinyproxy.sh", "docker-tinyproxy-login", {port, "puser", "ppass"});
  ASSERT_PEER(open_proxy);
  ASSERT_PEER(login_proxy);
  {
    DockerRig rig;
    auto opened = rig.open(engine().port(), {{"type", "http"}, {"host", "127.0.0.1"}, {"port", open_proxy.port()}});
    ASSERT_RESOLVED(opened);
    EXPECT_EQ(opened->value, fmt::format("127.0.0.1:{}:http:127.0.0.1:{}", engine().port(), open_proxy.port()));
    lists_through(rig, opened->value.get<std::string>());
  }
  {
    DockerRig rig;
    // Without the login the proxy refuses: the Engine's reachability test fails with its status.
    auto refused = rig.open(engine().port(), {{"type", "http"}, {"host", "127.0.0.1"}, {"port", login_proxy.port()}});
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->rejected());
    EXPECT_EQ(refused->value, "Docker连接失败: 407 Proxy Authentication Required");
    auto opened = rig.open(engine().port(), {{"type", "http"},
                                             {"host", "127.0.0.1"},
                                             {"port", login_proxy.port()},
                                             {"auth", {{"username", "puser"}, {"password", "ppass"}}}});
    ASSERT_RESOLVED(opened);
    lists_through(rig, opened->value.get<std::string>());
    // The proxy's password is sent to the proxy only, never shown.
    EXPECT_EQ(opened->value.get<std::string>().find("ppass"), std::string::npos);
  }
}

TEST(DockerRoutes, ThroughAJumpHostWithoutAnyListeningSocket) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  Peer& sshd = terminal_it::shared_sshd();
  ASSERT_PEER(sshd);
  DockerRig rig;
  rig.records->add_password_session("jump", sshd.port(), user.name, user.password);
  const Json jump = {{"type", "jumpHost"}, {"channelId", "null"}, {"sessionId", "jump"}, {"ip", "127.0.0.1"},
                     {"port", sshd.port()}, {"ttySize", nullptr}, {"proxyType", {{"type", "direct"}}}};
  const std::string before = our_listeners();
  utils::log::Capture capture;
  auto opened = rig.open(engine().port(), jump);
  ASSERT_RESOLVED(opened);
  const std::string key = opened->value.get<std::string>();
  // The hop carries its user, so another user's session never shares this login.
  EXPECT_EQ(key, fmt::format("127.0.0.1:{}${}@127.0.0.1:{}", engine().port(), user.name, sshd.port()));
  lists_through(rig, key);
  EXPECT_EQ(our_listeners(), before);
  EXPECT_TRUE(terminal_it::has_message(capture, "Norvik::service::docker_service", utils::log::Level::Info, "SSH隧道创建成功"));

  // The last close stops the tunnel; the jump host's connection ends with it.
  auto sessions = [&] {
    return ssh_test::run(fmt::format("ss -Htn state established '( sport = :{} )' | wc -l", sshd.port())).value_or("?");
  };
  EXPECT_RESOLVED(rig.call("docker_close", {{"connectionKey", key}}));
  EXPECT_TRUE(terminal_it::eventually([&] { return sessions() == "0"; }, 10s)) << sessions();
  EXPECT_EQ(our_listeners(), before);
  EXPECT_REJECTED_WITH(rig.call("docker_ping", {{"connectionKey", key}}), "Docker会话 未找到，请先调用 docker_open");

  // A jump host that refuses forwarding: its channel text.
  Peer refusing("sshd.sh", "docker-no-forwarding", {"--no-tcp-forwarding"});
  ASSERT_PEER(refusing);
  rig.records->add_password_session("refusing", refusing.port(), user.name, user.password);
  Json refusing_jump = jump;
  refusing_jump["sessionId"] = "refusing";
  refusing_jump["port"] = refusing.port();
  auto refused = rig.open(engine().port(), refusing_jump);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->rejected());
  EXPECT_NE(refused->value.get<std::string>().find("Channel opening failure"), std::string::npos) << refused->value.dump();
}

}  // namespace
