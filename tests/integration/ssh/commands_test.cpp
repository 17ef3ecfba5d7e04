// The two connection commands through the dispatcher, against a real sshd.
#include <gtest/gtest.h>

#include <future>

#include "integration/ssh/common.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/terminal/ssh_terminal_plugin.hpp"
#include "tty/manager/connection_manager.hpp"
#include "utils/log.hpp"

namespace {

using ssh_test::password_param;
using ssh_test::shared_peer;
using ssh_test::TestUser;

// A record source that answers both lookups with success and an empty optional, meaning "nothing
// stored" rather than an error, so a command has only the request's own parameters to work from.
class NoRecords : public service::ssh::SshRecordSource {
 public:
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string&) override {
    return std::optional<service::ssh::StoredSshConnectParams>();
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::optional<service::ssh::StoredLoginCredential>();
  }
};

// What a command answered, with outcome and value paired so that one promise can carry both.
struct Answer {
  plugin::Responder::Outcome outcome;
  plugin::Json value;
};

// Each test gets its own dispatcher and connection manager, while the sshd peer is shared and only
// pointed to.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd_ = &shared_peer("sshd", "sshd.sh");
    REQUIRE_PEER(*sshd_);
    manager_ = std::make_shared<tty::ConnectionManager>();
    // The dispatcher's state and the fixture hold the same manager, so a test can inspect or fill
    // the very pool the commands consult.
    dispatcher_.state().manage(manager_);
    plugin::ssh_terminal_plugin::register_commands(
        dispatcher_, std::make_shared<service::SshTerminalService>(std::make_shared<NoRecords>()));
  }
  // Turns the callback-style invoke into a blocking call: the responder's callback fulfils a
  // promise and the caller waits on its future. The callback holds the local promise by reference,
  // so this function must not return before the answer has arrived. The wait has no deadline.
  Answer call(const std::string& name, const plugin::Json& args) {
    std::promise<Answer> done;
    auto future = done.get_future();
    plugin::Responder responder(name, [&done](plugin::Responder::Outcome o, plugin::Json v) {
      done.set_value({o, std::move(v)});
    });
    plugin::Invocation invocation{name, plugin::JsonText{args.dump()}, std::move(responder)};
    EXPECT_TRUE(dispatcher_.invoke(invocation));
    return future.get();
  }
  // The connection fields sit under "initDto" here, whereas ssh_terminal_need_connect takes its
  // fields at the top level.
  plugin::Json test_request(const std::string& password) {
    return {{"initDto",
             {{"ip", "127.0.0.1"},
              {"port", sshd_->port()},
              {"username", "nvtest"},
              {"pwd", password},
              {"authType", 0},
              {"ttySize", {{"cols", 10}, {"rows", 10}, {"width", 100}, {"height", 100}}},
              {"proxyType", {{"type", "direct"}}},
              {"sessionId", ""},
              {"channelId", ""}}}};
  }
  ssh_test::Peer* sshd_ = nullptr;
  std::shared_ptr<tty::ConnectionManager> manager_;
  plugin::Dispatcher dispatcher_;
};

TEST_F(Commands, TestConnectResolvesNullAndRejectsAWrongPassword) {
  // Both captures start before the first call, so the checks below cover the accepted and the
  // rejected login alike.
  utils::log::Capture log;
  testing::internal::CaptureStdout();
  auto ok = call("ssh_terminal_test_connect", test_request(TestUser::get()->password));
  auto wrong = call("ssh_terminal_test_connect", test_request("not-it"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok.outcome, plugin::Responder::Outcome::resolved) << ok.value.dump();
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(wrong.outcome, plugin::Responder::Outcome::rejected);
  EXPECT_EQ(wrong.value, "验证失败：用户名或密码错误");
  auto app_errors = log.messages("app", utils::log::Level::Error);
  EXPECT_NE(std::find(app_errors.begin(), app_errors.end(), "验证失败：用户名或密码错误"), app_errors.end());
  EXPECT_NE(out.find("test_ssh_param SshParam { channel_id: \"\""), std::string::npos) << out;
  // The parameters are printed for diagnosis, but neither the right password nor the wrong one may
  // show up in that output.
  EXPECT_EQ(out.find(TestUser::get()->password), std::string::npos);
  EXPECT_EQ(out.find("not-it"), std::string::npos);
  EXPECT_EQ(manager_->ssh_connections.pool().size(), 0u);  // the pool never sees a test
}

TEST_F(Commands, NeedConnectRows) {
  auto p = password_param(sshd_->port());
  const std::string key = tty::ssh_connection_key(p);
  // Puts a live connection into the pool under the key derived from these parameters; the answers
  // below depend on whether a request matches it.
  auto held = manager_->ssh_connections.lease(key, p);
  ASSERT_TRUE(held);
  // Merges the extra fields over a direct request to the same sshd. A key given twice is replaced
  // whole, so the socket proxy case below drops the direct one.
  auto ask = [&](plugin::Json extra) {
    plugin::Json args = {{"ip", "127.0.0.1"}, {"port", sshd_->port()}, {"proxyType", {{"type", "direct"}}}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto a = call("ssh_terminal_need_connect", args);
    EXPECT_EQ(a.outcome, plugin::Responder::Outcome::resolved) << a.value.dump();
    return a.value;
  };
  // False means the pooled connection can be joined. A null reuseSession counts as an absent one;
  // only an explicit false demands a new connection.
  EXPECT_EQ(ask({{"username", "nvtest"}}), false);
  EXPECT_EQ(ask({{"username", "nvtest"}, {"reuseSession", nullptr}}), false);
  EXPECT_EQ(ask({{"username", "nvtest"}, {"reuseSession", false}}), true);
  // Another user, no user or another proxy does not match the pooled entry, even though address
  // and port are the same.
  EXPECT_EQ(ask({{"username", "root"}}), true);
  EXPECT_EQ(ask({}), true);
  EXPECT_EQ(ask({{"username", "nvtest"},
                 {"proxyType", {{"type", "socket"}, {"host", "127.0.0.1"}, {"port", 1080}}}}),
            true);
  // A pooled entry whose connection has closed answers true: opening reconnects it, and that login
  // needs the secrets a joining tab is sent without.
  held->client()->get()->disconnect();
  EXPECT_EQ(ask({{"username", "nvtest"}}), true);
  held->release();
  EXPECT_EQ(ask({{"username", "nvtest"}}), true);
  // 70000 is above 65535, the highest port, so the request must be rejected instead of wrapping
  // round to 4464.
  auto bad = call("ssh_terminal_need_connect", {{"ip", "h"}, {"port", 70000}, {"proxyType", {{"type", "direct"}}}});
  EXPECT_EQ(bad.outcome, plugin::Responder::Outcome::rejected);
}

}  // namespace
