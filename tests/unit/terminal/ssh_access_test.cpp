#include <gtest/gtest.h>

#include "tty/shell_manager/manager.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "unit/terminal/fakes.hpp"

namespace {

using terminal_test::FakeShell;
using terminal_test::token_n;

TEST(SshAccess, AreasReachAnSshTerminalAndItsConnectionByToken) {
  tty::ShellManager shells;
  auto connections = terminal_test::null_connections();
  auto lease = connections->ssh_connections.lease("u@h:22", module::SshParam{});
  ASSERT_TRUE(lease);
  auto slot = lease->client();
  auto ssh = std::make_shared<tty::SshShell>(module::SshParam{}, std::move(*lease), token_n(1), tty::SshShellOptions{});
  shells.register_shell(token_n(1), ssh);
  shells.register_shell(token_n(2), std::make_shared<FakeShell>());

  auto found = shells.ssh_shell(token_n(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, ssh);
  auto client = shells.ssh_connection(token_n(1));
  ASSERT_TRUE(client);
  EXPECT_EQ(*client, slot);

  struct Case {
    tty::ChannelToken token;
    const char* text;
  };
  for (const auto& c : {Case{token_n(2), "不是SSH连接"}, Case{token_n(3), "通道不存在"}}) {
    EXPECT_EQ(shells.ssh_shell(c.token).error().message, c.text);
    EXPECT_EQ(shells.ssh_connection(c.token).error().message, c.text);
  }
}

}  // namespace
