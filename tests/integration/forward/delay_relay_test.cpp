// The relay peer that other tests use to slow down or cut a link: it must add its delay, carry
// bytes unchanged (half-close included), and close what it carries when told to cut.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "integration/forward/sockets.hpp"
#include "integration/ssh/peers.hpp"

namespace {

using namespace forward_test;

TEST(DelayRelay, HoldsEachDirectionForItsDelay) {
  ssh_test::Peer echo("echo.sh", "relay-delay-echo");
  ASSERT_PEER(echo);
  ssh_test::Peer relay("delay_relay.sh", "relay-delay", {std::to_string(echo.port()), "--delay-ms", "150"});
  ASSERT_PEER(relay);

  int fd = connect_loopback(relay.port());
  ASSERT_GE(fd, 0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_all(fd, "x"));
  EXPECT_EQ(read_up_to(fd, 1), "x");
  // 150 ms there and 150 ms back: a lower bound only, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  ::close(fd);
}

TEST(DelayRelay, CarriesBytesUnchangedWhileDelaying) {
  ssh_test::Peer echo("echo.sh", "relay-bulk-echo");
  ASSERT_PEER(echo);
  ssh_test::Peer relay("delay_relay.sh", "relay-bulk", {std::to_string(echo.port()), "--delay-ms", "5"});
  ASSERT_PEER(relay);

  int fd = connect_loopback(relay.port());
  ASSERT_GE(fd, 0);
  const std::string data = random_bytes(16u << 20);
  std::thread writer([&] { EXPECT_TRUE(send_all(fd, data)); });
  std::string got = read_up_to(fd, data.size());
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  ::close(fd);
}

TEST(DelayRelay, PassesAHalfCloseAfterTheData) {
  ssh_test::Peer target("echo.sh", "relay-half-target", {"half-close"});
  ASSERT_PEER(target);
  ssh_test::Peer relay("delay_relay.sh", "relay-half", {std::to_string(target.port()), "--delay-ms", "20"});
  ASSERT_PEER(relay);

  int fd = connect_loopback(relay.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "abc"));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_up_to(fd, 1000), "abctail");
  ::close(fd);
}

TEST(DelayRelay, CutClosesTheLinksItCarriesAndLetsNewOnesPass) {
  ssh_test::Peer echo("echo.sh", "relay-cut-echo");
  ASSERT_PEER(echo);
  ssh_test::Peer relay("delay_relay.sh", "relay-cut", {std::to_string(echo.port())});
  ASSERT_PEER(relay);

  int old_link = connect_loopback(relay.port());
  ASSERT_GE(old_link, 0);
  ASSERT_TRUE(send_all(old_link, "before"));
  ASSERT_EQ(read_up_to(old_link, 6), "before");

  ASSERT_TRUE(ssh_test::run(ssh_test::peers_dir() + "/delay_relay.sh cut '" + relay.dir().string() + "'"));
  // The old link reads its end: no keepalive or timeout is needed to notice the cut.
  pollfd p{old_link, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char c;
  EXPECT_LE(::read(old_link, &c, 1), 0);
  ::close(old_link);

  int new_link = connect_loopback(relay.port());
  ASSERT_GE(new_link, 0);
  ASSERT_TRUE(send_all(new_link, "after"));
  EXPECT_EQ(read_up_to(new_link, 5), "after");
  ::close(new_link);
}

}  // namespace
