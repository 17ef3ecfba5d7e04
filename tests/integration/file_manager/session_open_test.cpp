// Opening the panel's sessions on servers that refuse them: one without the SFTP subsystem, and one
// that allows a single session per connection while a transfer holds it.
#include <chrono>

#include "core/ssh/sftp/open.hpp"
#include "integration/file_manager/rig.hpp"

namespace file_manager_it {
namespace {

class RefusingServerTest : public PanelTest {
 protected:
  void use(ssh_test::Peer& server) {
    records_->add_password_session(session_, server.port(), "nvtest", ssh_test::TestUser::get()->password);
  }
  Reply refresh(const tty::ChannelToken& token) {
    return call("sftp_get_file_infos", Json{{"channelId", token.to_string()},
                                            {"path", root_.string()},
                                            {"sessionId", session_},
                                            {"showHiddenFile", true},
                                            {"showOnlyDirs", false},
                                            {"refreshCache", true}});
  }
  Reply content(const tty::ChannelToken& token, const fs::path& path) {
    return call("sftp_get_content", Json{{"channelId", token.to_string()}, {"filePath", path.string()}});
  }
};

TEST_F(RefusingServerTest, ARefusedSubsystemIsReportedAtOnceAndKeepsTheConnection) {
  auto& server = ssh_test::shared_peer("file-manager-sshd-no-sftp", "sshd.sh", {"--no-sftp"});
  ASSERT_PEER(server);
  use(server);
  make_file(root_ / "a.txt", "content");
  auto token = open_panel();
  auto client = manager_->get_sftp_client(token);
  ASSERT_TRUE(client);
  auto connection = client->slot.current();
  ASSERT_TRUE(connection);

  const std::string refused = core::ssh::sftp::subsystem_refused_text("Channel request subsystem failed");
  const auto start = std::chrono::steady_clock::now();
  auto listed = refresh(token);
  EXPECT_FALSE(listed.resolved);
  EXPECT_EQ(listed.error(), refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the refusal is not waited out";

  // The editor's read opens its session the reconnecting way: a refusal is no dead connection.
  auto read = content(token, root_ / "a.txt");
  EXPECT_FALSE(read.resolved);
  EXPECT_EQ(read.error(), refused);
  EXPECT_EQ(client->slot.current().value_or(nullptr), *connection);
  EXPECT_FALSE((*connection)->is_closed());
}

TEST_F(RefusingServerTest, ARefusedChannelLeavesTheConnectionAndTheTransferOnItRunning) {
  auto& server = ssh_test::shared_peer("file-manager-sshd-one-session", "sshd.sh", {"--max-sessions", "1"});
  ASSERT_PEER(server);
  use(server);
  make_file(root_ / "a.txt", "content");
  auto token = open_panel();
  auto client = manager_->get_sftp_client(token);
  ASSERT_TRUE(client);
  auto connection = client->slot.current();
  ASSERT_TRUE(connection);

  // A transfer's session holds the one session the server allows on the connection.
  auto running = core::ssh::sftp::open_sftp_session(**connection);
  ASSERT_TRUE(running) << running.error().message;
  auto read = content(token, root_ / "a.txt");
  EXPECT_FALSE(read.resolved);
  EXPECT_EQ(read.error(), "Failed to open channel (ConnectFailed)");  // sshd: "no more sessions"
  EXPECT_EQ(client->slot.current().value_or(nullptr), *connection) << "no new connection replaced it";
  auto attrs = (*running)->stat((root_ / "a.txt").string());
  ASSERT_TRUE(attrs) << attrs.error().message;
  EXPECT_EQ(attrs->size.value_or(0), 7u) << "the transfer's session goes on";

  // Once the transfer is over, the same connection serves the read.
  running->reset();
  Reply again;
  EXPECT_TRUE(terminal_it::eventually([&] { return (again = content(token, root_ / "a.txt")).resolved; }))
      << again.error();
  EXPECT_EQ(again.value, "content");
  EXPECT_EQ(client->slot.current().value_or(nullptr), *connection);
}

}  // namespace
}  // namespace file_manager_it
