// The transport chain against real proxies and jump hosts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "core/ssh/exec.hpp"
#include "integration/ssh/common.hpp"
#include "support/loopback.hpp"

using namespace std::chrono_literals;

namespace {

using ssh_test::password_param;
using ssh_test::shared_peer;
using ssh_test::TestUser;
using ssh_test::via;

// Connects and proves the connection works with one command.
std::string run_whoami(const module::SshParam& p) {
  // Success and failure both come back as one string, so a test compares a single value: the
  // command's output with its newline, or the error text of whichever step failed.
  auto c = core::ssh::connect_ssh(p, false);
  if (!c) return c.error().message;
  auto out = core::ssh::exec_on(**c, "whoami", core::ssh::Clock::now() + 10s);
  return out ? **out : out.error().message;
}

TEST(Routes, DirectAndItsFailures) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  EXPECT_EQ(run_whoami(password_param(sshd.port())), "nvtest\n");
  // The .invalid domain is reserved and never resolves, so the failure comes from the name lookup
  // and port 22 is never contacted.
  auto nowhere = password_param(22, "no-such-host.invalid");
  EXPECT_EQ(run_whoami(nowhere),
            "Failed to connect to direct target no-such-host.invalid:22: could not resolve to any address");
  // Nothing listens on this port, so loopback refuses at once and the test does not wait for a
  // timeout.
  std::uint16_t port = norvik_test::unused_port();
  EXPECT_EQ(run_whoami(password_param(port)),
            fmt::format("Failed to connect to direct target 127.0.0.1:{}: Connection refused", port));
}

TEST(Routes, ThroughDante) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  auto& dante = shared_peer("dante", "dante.sh");
  REQUIRE_PEER(sshd);
  REQUIRE_PEER(dante);
  auto p = password_param(sshd.port());
  p.proxy_type = module::ProxySocks5{"127.0.0.1", dante.port(), std::nullopt};
  EXPECT_EQ(run_whoami(p), "nvtest\n");
  p.proxy_type = module::ProxySocks5{"127.0.0.1", dante.port(), module::ProxyAuth{"nvtest", TestUser::get()->password}};
  EXPECT_EQ(run_whoami(p), "nvtest\n");
  // Only the proxy's password is wrong; the login for the target in p stays right. The error must
  // therefore name the SOCKS5 step.
  p.proxy_type = module::ProxySocks5{"127.0.0.1", dante.port(), module::ProxyAuth{"nvtest", "wrong"}};
  EXPECT_EQ(run_whoami(p), fmt::format("Failed to connect via SOCKS5 proxy 127.0.0.1:{} to target 127.0.0.1:{}: "
                                       "SOCKS5 authentication failed",
                                       dante.port(), sshd.port()));
}

TEST(Routes, ThroughTinyproxy) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  auto& open = shared_peer("tinyproxy", "tinyproxy.sh", {std::to_string(sshd.port())});
  // Shared peers are looked up by name alone and their arguments count only at the first start, so
  // the guarded proxy needs a name of its own to run beside the open one.
  auto& guarded = shared_peer("tinyproxy-auth", "tinyproxy.sh", {std::to_string(sshd.port()), "puser", "ppass"});
  REQUIRE_PEER(open);
  REQUIRE_PEER(guarded);
  auto p = password_param(sshd.port());
  p.proxy_type = module::ProxyHttp{"127.0.0.1", open.port(), std::nullopt};
  EXPECT_EQ(run_whoami(p), "nvtest\n");
  p.proxy_type = module::ProxyHttp{"127.0.0.1", guarded.port(), module::ProxyAuth{"puser", "ppass"}};
  EXPECT_EQ(run_whoami(p), "nvtest\n");
  p.proxy_type = module::ProxyHttp{"127.0.0.1", guarded.port(), std::nullopt};
  std::string refused = run_whoami(p);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. What follows the 407 is the proxy's own wording and is left unchecked.
  EXPECT_EQ(refused.rfind(fmt::format("Failed to connect via HTTP proxy 127.0.0.1:{} to target 127.0.0.1:{}: "
                                      "HTTP Proxy connection failed: HTTP/1.0 407",
                                      guarded.port(), sshd.port()),
                          0),
            0u)
      << refused;
}

TEST(Routes, ThroughJumpHosts) {
  auto& target = shared_peer("sshd", "sshd.sh");
  // The other address keeps the jump host apart from the target, which listens on 127.0.0.1.
  auto& jump = shared_peer("sshd-jump", "sshd.sh", {"--listen", "127.0.0.2"});
  auto& no_forwarding = shared_peer("sshd-noforward", "sshd.sh", {"--no-tcp-forwarding"});
  REQUIRE_PEER(target);
  REQUIRE_PEER(jump);
  REQUIRE_PEER(no_forwarding);
  auto p = password_param(target.port());
  p.proxy_type = via(password_param(jump.port(), "127.0.0.2"));
  EXPECT_EQ(run_whoami(p), "nvtest\n");

  // Two hops: target <- 127.0.0.1 jump (second sshd) <- 127.0.0.2 jump.
  auto middle = password_param(no_forwarding.port());
  auto two = password_param(target.port());
  // The chain is built from the near end: inner is reached directly, mid through inner, and two
  // through mid.
  auto inner = password_param(jump.port(), "127.0.0.2");
  auto mid = password_param(target.port());  // the target's own sshd serves as the middle hop
  mid.proxy_type = via(inner);
  two.proxy_type = via(mid);
  EXPECT_EQ(run_whoami(two), "nvtest\n");

  // Login at this hop succeeds, but its server refuses to forward to the target. The failure
  // therefore names the target, and only the prefix is compared because the reason follows it.
  auto refused = password_param(target.port());
  refused.proxy_type = via(middle);
  std::string text = run_whoami(refused);
  EXPECT_EQ(text.rfind(fmt::format("Failed to connect via JumpHost to target 127.0.0.1:{}: ", target.port()), 0), 0u)
      << text;

  // Here the hop's own login fails. Its message, that the user name or password is wrong, comes
  // back without the JumpHost prefix seen above.
  auto bad_hop = password_param(target.port());
  auto wrong = password_param(jump.port(), "127.0.0.2");
  wrong.pwd = "wrong";
  bad_hop.proxy_type = via(wrong);
  EXPECT_EQ(run_whoami(bad_hop), "验证失败：用户名或密码错误");
}

// What a server still holds of connections on `port`, from either end, other than the closed
// ones waiting out TIME-WAIT.
std::string connections_on(std::uint16_t port) {
  // With -H there is no header line, so empty output means no connection. Both ends are on this
  // machine, hence the match on source or destination port; listening sockets are not in the
  // connected state. A failing ss gives non-empty text, so it cannot pass for "nothing connected".
  return ssh_test::run(fmt::format("ss -Htn state connected exclude time-wait '( sport = :{0} or dport = :{0} )'", port))
      .value_or("ss failed");
}

// Probes every 50 ms until the output is empty or the limit has passed. The last probe, after the
// loop, decides, so connections that end during the final pause still count as gone.
bool empty_within(const std::function<std::string()>& probe, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!probe().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  return probe().empty();
}

// The hop's session ends with the connection that ran through it, also when that connection
// still had a channel running: nothing of ours stays connected to the jump host.
TEST(Routes, AJumpHostsSessionEndsWithTheConnectionThroughIt) {
  auto& target = shared_peer("sshd", "sshd.sh");
  // A peer of its own, not the shared jump host: connections that other tests make to a shared one
  // would show up on its port and blur the result.
  ssh_test::Peer jump("sshd.sh", "sshd-jump-released", {"--listen", "127.0.0.2"});
  REQUIRE_PEER(target);
  REQUIRE_PEER(jump);
  auto p = password_param(target.port());
  p.proxy_type = via(password_param(jump.port(), "127.0.0.2"));
  {
    // The connection and its channel live only in this block; leaving it destroys them, the
    // channel first, without an explicit close.
    auto c = core::ssh::connect_ssh(p, false);
    ASSERT_TRUE(c) << c.error().message;
    auto running = (*c)->open_session_channel({}, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(running) << running.error().message;
    // The command runs for 60 s, far beyond the 5 s allowed below, so the channel cannot have
    // ended by itself when the block is left.
    ASSERT_TRUE(running->request_exec("sleep 60", core::ssh::Clock::now() + 10s));
    // Shows that the probe does see the hop while it is in use; without this, the empty result
    // afterwards would prove nothing.
    EXPECT_FALSE(connections_on(jump.port()).empty());
  }
  // Both sides need a moment to finish closing their sockets, so the check waits up to 5 s instead
  // of looking once.
  EXPECT_TRUE(empty_within([&] { return connections_on(jump.port()); }, 5s)) << connections_on(jump.port());
}

TEST(Routes, ChannelOpenRefusalsCarryTheServersReason) {
  // In OpenSSH a limit of 0 sessions still lets the user log in and refuses only the session
  // channel, so the connect below succeeds and the open fails.
  auto& no_sessions = shared_peer("sshd-nosessions", "sshd.sh", {"--max-sessions", "0"});
  REQUIRE_PEER(no_sessions);
  auto c = core::ssh::connect_ssh(password_param(no_sessions.port()), false);
  ASSERT_TRUE(c) << c.error().message;
  auto ch = (*c)->open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_FALSE(ch);
  // libssh's own text carries the server's reason code.
  EXPECT_EQ(ch.error().message.rfind("Channel opening failure: channel ", 0), 0u) << ch.error().message;
  // The channel number and the reason code stand between and after the checked pieces and are not
  // fixed here.
  EXPECT_NE(ch.error().message.find(" error ("), std::string::npos) << ch.error().message;
  // The connection itself is still usable for other requests.
  EXPECT_FALSE((*c)->is_closed());
}

}  // namespace
