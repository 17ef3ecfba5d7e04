// The connection pool with a fake connector: counts, reuse, races, reconnects, release at zero.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "tty/manager/connection_key.hpp"
#include "tty/manager/connection_manager.hpp"

namespace {

struct FakeConnection {
  std::atomic<bool> closed{false};
  std::atomic<bool> disconnected{false};
  bool is_closed() const { return closed || disconnected; }
  void disconnect() { disconnected = true; }
};

struct Harness {
  std::atomic<int> connects{0};
  std::atomic<bool> fail{false};
  std::function<void()> during_connect;
  tty::SshConnectionPool<FakeConnection> pool{[this](const module::SshParam&) -> utils::Result<std::shared_ptr<FakeConnection>> {
    ++connects;
    if (during_connect) during_connect();
    if (fail) return utils::fail("connect failed");
    return std::make_shared<FakeConnection>();
  }};
};

module::SshParam param(bool reuse = true) {
  module::SshParam p;
  p.username = "root";
  p.ip = "10.0.0.5";
  p.reuse_session = reuse;
  return p;
}

TEST(ConnectionPool, ALeaseGivesItsShareBackOnceWhenItEnds) {
  Harness h;
  const std::string key = "root@10.0.0.5:22";
  {
    auto first = h.pool.lease(key, param());
    ASSERT_TRUE(first);
    auto second = h.pool.lease(key, param());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->client(), second->client());
    EXPECT_EQ(h.pool.pool().ref_count(key), 2u);
    auto moved = std::move(*second);  // the share moves with it, and is not given back twice
    second->release();
    EXPECT_EQ(h.pool.pool().ref_count(key), 2u);
    moved.release();
    moved.release();
    EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  }
  EXPECT_FALSE(h.pool.has_connection(key));
  // Without reuse nothing is counted, so the lease gives nothing back.
  auto pooled = h.pool.lease(key, param());
  ASSERT_TRUE(pooled);
  { auto own = h.pool.lease(key, param(false)); ASSERT_TRUE(own); }
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  h.fail = true;
  EXPECT_FALSE(h.pool.lease("other", param()));
}

// A tab sent without secrets may only join a live connection: nothing is ever connected for it,
// and a closed entry gets its count back.
TEST(ConnectionPool, LeaseLiveJoinsOnlyALiveConnection) {
  Harness h;
  const std::string key = "root@10.0.0.5:22";
  EXPECT_FALSE(h.pool.lease_live(key));
  EXPECT_EQ(h.connects, 0);
  auto first = h.pool.lease(key, param());
  ASSERT_TRUE(first);
  {
    auto joined = h.pool.lease_live(key);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->client(), first->client());
    EXPECT_EQ(h.pool.pool().ref_count(key), 2u);
  }
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  first->client()->get()->closed = true;
  EXPECT_FALSE(h.pool.lease_live(key));
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  EXPECT_EQ(h.connects, 1);
}

// Whether a new tab may join without secrets (the need-connect answer): only while the pooled
// connection is open. An entry whose connection has closed (a network drop) keeps its count, yet
// joining it reconnects, and that login needs what the user types.
TEST(ConnectionPool, OnlyAnOpenConnectionCountsAsLive) {
  Harness h;
  const std::string key = "root@10.0.0.5:22";
  EXPECT_FALSE(h.pool.has_live_connection(key));
  auto first = h.pool.lease(key, param());
  ASSERT_TRUE(first);
  EXPECT_TRUE(h.pool.has_live_connection(key));
  first->client()->get()->closed = true;
  EXPECT_TRUE(h.pool.has_connection(key));
  EXPECT_FALSE(h.pool.has_live_connection(key));
  // Reconnected in place by the next open, it counts again.
  auto again = h.pool.lease(key, param());
  ASSERT_TRUE(again);
  EXPECT_EQ(h.connects, 2);
  EXPECT_TRUE(h.pool.has_live_connection(key));
  again->release();
  first->release();
  EXPECT_FALSE(h.pool.has_live_connection(key));
}

TEST(ConnectionPool, UsersShareOneConnectionUntilTheLastRelease) {
  Harness h;
  const std::string key = "root@10.0.0.5:22";
  auto a = h.pool.get_or_connect(key, param());
  auto b = h.pool.get_or_connect(key, param());
  auto c = h.pool.get_or_connect(key, param());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(h.connects, 1);
  EXPECT_EQ(a->get(), c->get());
  EXPECT_EQ(h.pool.pool().ref_count(key), 3u);
  h.pool.disconnect_session(key);
  h.pool.disconnect_session(key);
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  EXPECT_FALSE((*a)->get()->disconnected);
  h.pool.disconnect_session(key);
  EXPECT_FALSE(h.pool.has_connection(key));
  EXPECT_TRUE((*a)->get()->disconnected);
  h.pool.disconnect_session(key);  // nothing left: no error
  auto d = h.pool.get_or_connect(key, param());
  ASSERT_TRUE(d);
  EXPECT_EQ(h.connects, 2);
}

TEST(ConnectionPool, ReuseOffIsPrivateAndUncounted) {
  Harness h;
  const std::string key = "root@10.0.0.5:22";
  auto pooled = h.pool.get_or_connect(key, param());
  auto own = h.pool.get_or_connect(key, param(false));
  ASSERT_TRUE(pooled && own);
  EXPECT_NE((*pooled)->get(), (*own)->get());
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);
  EXPECT_EQ(h.pool.pool().size(), 1u);
}

TEST(ConnectionPool, RacingOpensCountTwiceOnOneEntry) {
  Harness h;
  std::barrier both(2);
  h.during_connect = [&] { both.arrive_and_wait(); };  // both connect before either inserts
  const std::string key = "k";
  utils::Result<std::shared_ptr<tty::SshConnectionPool<FakeConnection>::Client>> r1, r2;
  std::thread t1([&] { r1 = h.pool.get_or_connect(key, param()); });
  std::thread t2([&] { r2 = h.pool.get_or_connect(key, param()); });
  t1.join();
  t2.join();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(h.connects, 2);
  EXPECT_EQ(h.pool.pool().ref_count(key), 2u);
  EXPECT_EQ((*r1)->get(), (*r2)->get());
  EXPECT_FALSE((*r1)->get()->is_closed());
}

TEST(ConnectionPool, ClosedEntryReconnectsInPlaceOrRestoresTheCount) {
  Harness h;
  const std::string key = "k";
  auto first = h.pool.get_or_connect(key, param());
  ASSERT_TRUE(first);
  auto old = (*first)->get();
  old->closed = true;

  h.fail = true;
  auto failed = h.pool.get_or_connect(key, param());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "connect failed");
  EXPECT_EQ(h.pool.pool().ref_count(key), 1u);  // as before the failed open
  EXPECT_TRUE(h.pool.has_connection(key));

  h.fail = false;
  auto again = h.pool.get_or_connect(key, param());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());  // the same entry, a new connection inside it
  EXPECT_NE((*again)->get(), old);
  EXPECT_EQ(h.pool.pool().ref_count(key), 2u);
}

TEST(ConnectionPool, ReleaseRacingAcquireAtZeroNeverHandsOutAnEndedConnection) {
  Harness h;
  const std::string key = "k";
  for (int round = 0; round < 500; ++round) {
    auto held = h.pool.get_or_connect(key, param());
    ASSERT_TRUE(held);
    utils::Result<std::shared_ptr<tty::SshConnectionPool<FakeConnection>::Client>> got;
    std::thread releaser([&] { h.pool.disconnect_session(key); });
    std::thread acquirer([&] { got = h.pool.get_or_connect(key, param()); });
    releaser.join();
    acquirer.join();
    ASSERT_TRUE(got);
    // Whatever the interleaving, the acquirer holds a live connection that is counted in the map.
    EXPECT_FALSE((*got)->get()->disconnected) << round;
    EXPECT_EQ(h.pool.pool().ref_count(key), 1u) << round;
    h.pool.disconnect_session(key);
    EXPECT_FALSE(h.pool.has_connection(key));
  }
}

struct FakeDocker : tty::PooledDockerConnection {
  int* stopped;
  explicit FakeDocker(int* s) : stopped(s) {}
  void stop_tunnel() override { ++*stopped; }
};

TEST(ConnectionPool, DockerReleaseStopsTheTunnelAtZero) {
  tty::DockerConnectionPool<tty::PooledDockerConnection> docker;
  int stopped = 0;
  auto make = [&]() -> utils::Result<std::shared_ptr<tty::PooledDockerConnection>> {
    return std::make_shared<FakeDocker>(&stopped);
  };
  ASSERT_TRUE(docker.acquire_or_insert("d", make));
  ASSERT_TRUE(docker.acquire_or_insert("d", make));
  EXPECT_TRUE(docker.connection_manager_get("d"));
  EXPECT_FALSE(docker.connection_manager_get("other"));
  docker.release_docker_connection("d");
  EXPECT_EQ(stopped, 0);
  docker.release_docker_connection("d");
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(docker.connection_manager_get("d"));
}

module::SshParam hop(std::string user, std::string ip, std::uint16_t port, module::ResolvedProxyType route = {}) {
  module::SshParam p;
  p.username = std::move(user);
  p.ip = std::move(ip);
  p.port = port;
  p.proxy_type = std::move(route);
  return p;
}

TEST(ConnectionKey, CarriesEveryHopsUser) {
  using Jump = module::ProxyJumpHost<module::Box<module::SshParam>>;
  struct Case {
    module::SshParam param;
    std::string key;
  };
  const Case cases[] = {
      {hop("root", "10.0.0.5", 22), "root@10.0.0.5:22"},
      {hop("root", "10.0.0.5", 22, module::ProxySocks5{"127.0.0.1", 1080, module::ProxyAuth{"u", "p"}}),
       "root@10.0.0.5:22:socks5:127.0.0.1:1080"},
      {hop("root", "10.0.0.5", 22, module::ProxyHttp{"192.168.1.10", 3128, std::nullopt}),
       "root@10.0.0.5:22:http:192.168.1.10:3128"},
      {hop("root", "10.0.0.5", 22, Jump{hop("ops", "192.168.1.2", 22)}), "root@10.0.0.5:22$ops@192.168.1.2:22"},
      {hop("root", "10.0.0.5", 22, Jump{hop("ops", "192.168.1.2", 22, Jump{hop("a", "172.16.0.1", 2222)})}),
       "root@10.0.0.5:22$ops@192.168.1.2:22$a@172.16.0.1:2222"},
      {hop("a@b:c$d%e", "h", 1), "a%40b%3Ac%24d%25e@h:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(tty::ssh_connection_key(c.param), c.key);
}

TEST(ConnectionKey, RequestFormNeedsEveryUser) {
  module::JumpHostParam jump;
  jump.ip = "192.168.1.2";
  jump.port = 22;
  jump.username = "ops";
  module::RequestProxyType via_jump = module::ProxyJumpHost<module::Box<module::JumpHostParam>>{jump};
  EXPECT_EQ(tty::ssh_connection_key_for_request("10.0.0.5", 22, std::string("root"), via_jump),
            "root@10.0.0.5:22$ops@192.168.1.2:22");
  EXPECT_FALSE(tty::ssh_connection_key_for_request("10.0.0.5", 22, std::nullopt, module::ProxyNone{}));
  jump.username.reset();
  via_jump = module::ProxyJumpHost<module::Box<module::JumpHostParam>>{jump};
  EXPECT_FALSE(tty::ssh_connection_key_for_request("10.0.0.5", 22, std::string("root"), via_jump));
}

TEST(ConnectionKey, DockerKeysNameTheEngineAndEachHopsUser) {
  module::SshParam hop;
  hop.ip = "192.168.1.10";
  hop.port = 22;
  hop.username = "ops";
  module::ResolvedProxyType via_jump = module::ProxyJumpHost<module::Box<module::SshParam>>{hop};
  EXPECT_EQ(tty::format_connection_key("10.0.0.5", 2375, via_jump), "10.0.0.5:2375$ops@192.168.1.10:22");
  EXPECT_EQ(tty::format_connection_key("10.0.0.5", 2375, module::ProxySocks5{"127.0.0.1", 1080, module::ProxyAuth{"u", "p"}}),
            "10.0.0.5:2375:socks5:127.0.0.1:1080");
  EXPECT_EQ(tty::format_connection_key("10.0.0.5", 2375, module::ProxyHttp{"127.0.0.1", 3128}),
            "10.0.0.5:2375:http:127.0.0.1:3128");
  EXPECT_EQ(tty::format_connection_key("10.0.0.5", 2375, module::ProxyNone{}), "10.0.0.5:2375");
}

}  // namespace
