// Keepalive, reconnect in place, the global-request gate and an idle actor.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <thread>

#include "core/ssh/exec.hpp"
#include "integration/ssh/common.hpp"
#include "integration/ssh/relay.hpp"
#include "support/loopback.hpp"
#include "tty/manager/connection_manager.hpp"
#include "utils/log.hpp"

using namespace std::chrono_literals;

namespace {

using core::ssh::ChannelEvent;
using ssh_test::password_param;
using ssh_test::shared_peer;
using norvik_test::unused_port;

// Only the TCP handshake is tried. The kernel completes it for a listening socket before any
// accept, so true means that something listens on the port, not that data passes through it.
bool can_connect(std::uint16_t port) {
  const int fd = norvik_test::connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(Liveness, ABlackHoledLinkIsDetectedAndThePoolReconnectsInPlace) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  ssh_test::Relay relay(sshd.port());
  auto p = password_param(relay.port());
  // Milliseconds: with one keepalive a second and a maximum of 2, the loss shows within a few
  // seconds, well inside the 8 s checked below.
  p.keepalive_interval = 1000;
  p.keepalive_max = 2;
  // The relay's port is the known-hosts key: the same host key under a second name.
  tty::ConnectionManager manager([](const module::SshParam& param) { return core::ssh::connect_ssh(param, false); });
  const std::string key = tty::ssh_connection_key(p);
  auto lease = manager.ssh_connections.lease(key, p);
  ASSERT_TRUE(lease) << lease.error().message;
  auto first = lease->client()->get();
  auto channel = first->open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->request_exec("sleep 60"));

  // The relay keeps its sockets open, so the client sees neither an end of file nor a reset; only
  // unanswered keepalives can reveal the loss. Connections made later pass normally, which the
  // reconnect below depends on.
  relay.blackhole_existing();
  auto started = core::ssh::Clock::now();
  // The 15 s wait is longer than the 8 s bound, so a late detection still arrives as an event and
  // then fails on the elapsed time.
  auto ev = channel->next(started + 15s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind, ChannelEvent::Kind::ConnectionClosed);
  EXPECT_EQ(ev->data, "keepalive timeout");
  EXPECT_TRUE(first->is_closed());
  EXPECT_LT(core::ssh::Clock::now() - started, 8s);

  utils::log::Capture log;
  // The first lease is still held here, so the pool has to swap the connection inside the existing
  // entry, and the count rises to 2 instead of starting again at 1.
  auto again = manager.ssh_connections.lease(key, p);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->client(), lease->client());  // the same entry
  EXPECT_NE(again->client()->get(), first);
  EXPECT_FALSE(again->client()->get()->is_closed());
  EXPECT_EQ(manager.ssh_connections.pool().ref_count(key), 2u);
  auto lines = log.messages("Norvik::tty::manager", utils::log::Level::Info);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "SSH Session " + key + " is closed, reconnecting...");
  // Both leases count on the one entry, so it leaves the pool, and its connection closes, only
  // after the second release.
  lease->release();
  again->release();
  EXPECT_FALSE(manager.ssh_connections.has_connection(key));
  EXPECT_TRUE(again->client()->get()->is_closed());
}

// Keepalives and forward requests are both SSH global requests, whose replies carry no identifier
// and are matched by order alone. A keepalive's reply taken for the forward's would report a
// listener that is not there, hence the real connect to each port.
TEST(Liveness, ForwardRequestsRightAfterKeepalivesReachTheServer) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  auto p = password_param(sshd.port());
  p.keepalive_interval = 50;
  // At 50 ms an interval, 100 allows about 5 s without an answer, so a slow machine does not lose
  // the connection during the loop.
  p.keepalive_max = 100;
  auto c = core::ssh::connect_ssh(p, false);
  ASSERT_TRUE(c) << c.error().message;
  for (int i = 0; i < 8; ++i) {
    // The pauses grow from 45 to 66 ms against the 50 ms interval, so the requests fall at
    // different points around a keepalive.
    std::this_thread::sleep_for(std::chrono::milliseconds(45 + 3 * i));  // around a keepalive
    std::uint16_t port = unused_port();
    auto bound = (*c)->listen_forward("127.0.0.1", port, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_EQ(*bound, port);
    EXPECT_TRUE(can_connect(port)) << "the server does not listen on " << port;
    EXPECT_TRUE((*c)->cancel_forward("127.0.0.1", port, core::ssh::Clock::now() + 10s));
  }
  EXPECT_FALSE((*c)->is_closed());
}

TEST(Liveness, AnIdleConnectionCostsNoCpu) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  auto c = core::ssh::connect_ssh(password_param(sshd.port()), false);
  ASSERT_TRUE(c);
  auto channel = (*c)->open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->request_exec("sleep 30"));
  // Lets the work of login and exec settle, so that it is not counted in the measured span.
  std::this_thread::sleep_for(200ms);
  auto cpu = [] {
    // RUSAGE_SELF adds up user and system time of all threads in this process, so a spinning
    // connection thread shows here; the sshd is a separate process and does not count.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::microseconds(u.ru_utime.tv_sec * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1000000L +
                                     u.ru_stime.tv_usec);
  };
  auto before = cpu();
  std::this_thread::sleep_for(3s);
  // 10 ms in 3 s is about 0.3 % of one core. The remote sleep of 30 s outlasts the measurement, so
  // no exit of the command disturbs it.
  EXPECT_LT(cpu() - before, 10ms);
  EXPECT_FALSE((*c)->is_closed());
}

}  // namespace
