// Channel opens that a server which logged us in never answers: every kind of open ends at the
// open limit with a text that names it, instead of holding its caller for good.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "integration/ssh/common.hpp"
#include "integration/ssh/silent_server.hpp"

using namespace std::chrono_literals;

namespace {

using core::ssh::Clock;
using ssh_test::ShortOpenLimit;

module::SshParam silent_param(std::uint16_t port) {
  module::SshParam p;
  p.username = "anyone";
  p.pwd = "any password";
  p.auth_type = module::AuthType::Pwd;
  p.ip = "127.0.0.1";
  p.port = port;
  return p;
}

TEST(ChannelOpenLimit, EveryOpenTheServerNeverAnswersEndsAtTheLimitNamingIt) {
  ssh_test::SilentChannelServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ShortOpenLimit limit(700ms);
  auto conn = core::ssh::connect_ssh(silent_param(server.port()), false);
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_EQ(server.logins(), 1);

  using Open = std::function<std::string(core::ssh::SshConnection&)>;
  auto error_of = [](const auto& result) { return result ? std::string("<opened>") : result.error().message; };
  struct Case {
    std::string label;
    Open open;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"session", [&](auto& c) { return error_of(c.open_session_channel()); },
       "session channel open timed out after 700 ms"},
      {"direct-tcpip", [&](auto& c) { return error_of(c.open_direct_tcpip("10.1.2.3", 8080)); },
       "direct-tcpip channel to 10.1.2.3:8080 open timed out after 700 ms"},
      {"direct-tcpip, answered on the pool",
       [](auto& c) {
         std::promise<std::string> answer;
         c.open_direct_tcpip_async("db.internal", 5432, {}, [&](utils::Result<core::ssh::SshChannel> r) {
           answer.set_value(r ? std::string("<opened>") : r.error().message);
         });
         return answer.get_future().get();
       },
       "direct-tcpip channel to db.internal:5432 open timed out after 700 ms"},
      // A caller with a longer deadline of its own (a command's five minutes) still stops at the open's.
      {"exec", [&](auto& c) { return error_of(core::ssh::exec_on(c, "true")); },
       "session channel open timed out after 700 ms"},
      {"sftp", [&](auto& c) { return error_of(core::ssh::sftp::open_sftp_session(c)); },
       "session channel open timed out after 700 ms"},
  };
  int dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto started = Clock::now();
    EXPECT_EQ(c.open(**conn), c.expected);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 10s);
    ++dropped;
    EXPECT_EQ(server.dropped_opens(), dropped) << "the open reached the server and was left unanswered";
    EXPECT_FALSE((*conn)->is_closed());
  }
}

// A caller's own deadline that comes first keeps its own text.
TEST(ChannelOpenLimit, AnEarlierDeadlineOfTheCallerEndsTheOpenFirst) {
  ssh_test::SilentChannelServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ShortOpenLimit limit(20s);
  auto conn = core::ssh::connect_ssh(silent_param(server.port()), false);
  ASSERT_TRUE(conn) << conn.error().message;
  const auto started = Clock::now();
  auto channel = (*conn)->open_session_channel({}, Clock::now() + 300ms);
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().message, "timed out");
  EXPECT_LT(Clock::now() - started, 10s);
}

}  // namespace
