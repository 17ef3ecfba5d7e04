// Server-opened forwarded-tcpip channels: matched through this connection's table, refused or
// closed on their own otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "core/ssh/exec.hpp"
#include "integration/ssh/common.hpp"
#include "support/loopback.hpp"
#include "utils/log.hpp"

using namespace std::chrono_literals;

namespace {

using ssh_test::password_param;
using ssh_test::shared_peer;

using norvik_test::unused_port;

int listen_loopback(std::uint16_t& port) { return norvik_test::listen_loopback(port, 4); }

using norvik_test::connect_loopback;

// Reads until end of file (or 10 s).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

class Forwards : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd_ = &shared_peer("sshd", "sshd.sh");
    REQUIRE_PEER(*sshd_);
    auto c = core::ssh::connect_ssh(password_param(sshd_->port()), false);
    ASSERT_TRUE(c) << c.error().message;
    conn_ = *c;
  }
  ssh_test::Peer* sshd_ = nullptr;
  std::shared_ptr<core::ssh::SshConnection> conn_;
};

TEST_F(Forwards, AMatchedForwardCarriesBothWaysWithHalfClose) {
  std::uint16_t target_port = 0;
  int target = listen_loopback(target_port);
  // The local target reads everything, then answers and closes.
  std::thread server([&] {
    int s = ::accept4(target, nullptr, nullptr, SOCK_CLOEXEC);
    std::string got = read_all(s);
    std::string reply = "got:" + got;
    ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(s);
  });
  std::uint16_t remote = unused_port();
  ASSERT_TRUE(conn_->listen_forward("127.0.0.1", remote, core::ssh::Clock::now() + 10s));
  conn_->add_remote_forward({"127.0.0.1", remote, "127.0.0.1", target_port});

  int client = connect_loopback(remote);  // arrives at sshd, which opens forwarded-tcpip to us
  ASSERT_GE(client, 0);
  std::string big(100000, 'x');
  ASSERT_EQ(::send(client, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
  ::shutdown(client, SHUT_WR);  // our end of file reaches the target, its answer still comes back
  EXPECT_EQ(read_all(client), "got:" + big);
  ::close(client);
  server.join();
  ::close(target);
  EXPECT_TRUE(conn_->cancel_forward("127.0.0.1", remote, core::ssh::Clock::now() + 10s));
}

TEST_F(Forwards, UnmatchedOrUnreachableChannelsEndAloneAndExecStillWorks) {
  utils::log::Capture log;
  std::uint16_t unmatched = unused_port();
  ASSERT_TRUE(conn_->listen_forward("127.0.0.1", unmatched, core::ssh::Clock::now() + 10s));
  // A table entry of another address ("localhost" is not "127.0.0.1") does not match either.
  conn_->add_remote_forward({"localhost", unmatched, "127.0.0.1", 1});
  int client = connect_loopback(unmatched);
  ASSERT_GE(client, 0);
  EXPECT_EQ(read_all(client), "");  // sshd closes it when the channel is refused
  ::close(client);
  auto refused = log.messages("Norvik::core::ssh", utils::log::Level::Warn);
  EXPECT_NE(std::find(refused.begin(), refused.end(), fmt::format("Remote port forwarding not found: 127.0.0.1:{}", unmatched)),
            refused.end());

  std::uint16_t dead_target = unused_port();
  std::uint16_t remote = unused_port();
  ASSERT_TRUE(conn_->listen_forward("127.0.0.1", remote, core::ssh::Clock::now() + 10s));
  conn_->add_remote_forward({"127.0.0.1", remote, "127.0.0.1", dead_target});
  client = connect_loopback(remote);
  ASSERT_GE(client, 0);
  EXPECT_EQ(read_all(client), "");
  ::close(client);

  EXPECT_FALSE(conn_->is_closed());
  auto out = core::ssh::exec_on(*conn_, "echo still", core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(**out, "still\n");
}

}  // namespace
