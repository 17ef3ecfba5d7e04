// The panel over a link that breaks (a relay between it and sshd, cut on demand), a server whose
// shell prints a stray line before each command, and removals whose directory flag is wrong.
#include "integration/file_manager/rig.hpp"

namespace file_manager_it {
namespace {

using utils::log::Level;

// The saved session reaches sshd through a relay.
class RelayedPanelTest : public PanelTest {
 protected:
  // A fatal failure or a skip in the base `SetUp` returns only from that function, so it is
  // checked here before the relay is started. The session is then stored with the relay's port,
  // and panels opened afterwards connect through it.
  void SetUp() override {
    PanelTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    relay_ = std::make_unique<ssh_test::Peer>("delay_relay.sh", "file-manager-relay",
                                              std::vector<std::string>{std::to_string(shared_sshd().port())});
    ASSERT_PEER(*relay_);
    records_->add_password_session(session_, relay_->port(), "nvtest", ssh_test::TestUser::get()->password);
  }
  void TearDown() override {
    relay_.reset();
    PanelTest::TearDown();
  }
  // Breaks the connections now running through the relay but leaves the relay itself up, so a
  // later connect succeeds until `relay_->stop()`. The assertion returns only from this helper,
  // not from the test that calls it.
  void cut() { ASSERT_TRUE(ssh_test::run(ssh_test::peers_dir() + "/delay_relay.sh cut '" + relay_->dir().string() + "'")); }
  // The panel's connection has seen the cut.
  bool closed(const tty::ChannelToken& token) {
    // The token must belong to an open panel. An empty slot counts as not closed. The client
    // notices a cut only after a while, so tests poll this instead of checking it once.
    auto client = manager_->get_sftp_client(token);
    auto held = client->slot.lock();
    return !held.empty() && (*held.value())->is_closed();
  }
  Reply content(const tty::ChannelToken& token, const std::string& path) {
    return call("sftp_get_content", Json{{"channelId", token.to_string()}, {"filePath", path}});
  }

  std::unique_ptr<ssh_test::Peer> relay_;
};

TEST_F(RelayedPanelTest, AnOpenAfterACutConnectsAgainAndAFailedOneKeepsThePanel) {
  make_file(root_ / "a.txt", "content");
  auto token = open_panel();
  cut();
  ASSERT_TRUE(terminal_it::eventually([&] { return closed(token); }));
  // Cleared so that the reopen line can only come from the call below.
  capture_.clear();
  ok("sftp_open_sftp", Json{{"initDto", init_dto(token)}, {"channelId", token.to_string()}});
  EXPECT_TRUE(logged_info(capture_, "Norvik::plugin::sftp_plugin", "reopen_sftp " + token.to_string()));
  EXPECT_EQ(names(list(token, root_.string(), true)), std::vector<std::string>{"a.txt"});

  // With the relay gone the reconnect fails; the panel stays, on its dead connection.
  cut();
  ASSERT_TRUE(terminal_it::eventually([&] { return closed(token); }));
  // The cut ends the current connection and the stop prevents a new one; with the cut alone the
  // reopen would succeed, as it did above.
  relay_->stop();
  auto reopened = call("sftp_open_sftp", Json{{"initDto", init_dto(token)}, {"channelId", token.to_string()}});
  EXPECT_FALSE(reopened.resolved);
  ASSERT_NE(manager_->get_sftp_client(token), nullptr);
  EXPECT_EQ(names(list(token, root_.string())), std::vector<std::string>{"a.txt"}) << "the cache still answers";
  // `refreshCache` bypasses the cached listing and so needs the dead connection. The error's
  // wording is left open, but it must not be the missing channel text, which would mean the failed
  // reopen had dropped the panel.
  auto refresh = call("sftp_get_file_infos", Json{{"channelId", token.to_string()},
                                                  {"path", root_.string()},
                                                  {"sessionId", session_},
                                                  {"showHiddenFile", true},
                                                  {"showOnlyDirs", false},
                                                  {"refreshCache", true}});
  EXPECT_FALSE(refresh.resolved);
  EXPECT_NE(refresh.error(), "SFTP通道不存在");
}

TEST_F(RelayedPanelTest, TheEditorsReadConnectsOnceAfterACutAndRetriesAfterAFailure) {
  make_file(root_ / "a.txt", "content");
  auto token = open_panel();
  cut();
  ASSERT_TRUE(terminal_it::eventually([&] { return closed(token); }));
  // The sshd is shared, so logins are counted from a baseline, taken after the cut and before the
  // read that reconnects. With a baseline of 3, both reads together must leave 4; a reconnect for
  // each read would give 5.
  const std::size_t before = accepted_logins();
  auto read = content(token, (root_ / "a.txt").string());
  ASSERT_TRUE(read.resolved) << read.error();
  EXPECT_EQ(read.value, "content");
  ASSERT_TRUE(terminal_it::eventually([&] { return accepted_logins() == before + 1; }));
  EXPECT_EQ(content(token, (root_ / "a.txt").string()).value, "content");
  // Gives an unwanted second login time to show up before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(accepted_logins(), before + 1) << "the new connection serves the next read";

  // Unreachable: each call fails and tries again, and the panel keeps its place.
  cut();
  ASSERT_TRUE(terminal_it::eventually([&] { return closed(token); }));
  relay_->stop();
  // The second round shows that the first failure neither removed the panel nor changed how the
  // next call behaves.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = content(token, (root_ / "a.txt").string());
    EXPECT_FALSE(failed.resolved) << attempt;
    EXPECT_NE(failed.error(), "SFTP通道不存在") << attempt;
  }
  EXPECT_NE(manager_->get_sftp_client(token), nullptr);
}

TEST_F(RelayedPanelTest, ACloseOnADeadLinkFailsAndKeepsTheLocalCopies) {
  make_file(root_ / "a.txt", "content");
  auto token = open_panel();
  ASSERT_TRUE(call("sftp_open_file", Json{{"channelId", token.to_string()}, {"filePath", (root_ / "a.txt").string()}})
                  .resolved);
  ASSERT_EQ(opener_->opened().size(), 1u);
  const fs::path copy = opener_->opened()[0];
  cut();
  ASSERT_TRUE(terminal_it::eventually([&] { return closed(token); }));
  // Cleared so that the error list below holds the close's message and nothing earlier; the
  // comparison also proves it is logged exactly once.
  capture_.clear();
  auto reply = call("sftp_close_sftp", Json{{"channelId", token.to_string()}});
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.error(), std::string(core::ssh::kNotRunningText));
  EXPECT_EQ(capture_.messages("app", Level::Error), std::vector<std::string>{reply.error()});
  // They may hold edits that never reached the server.
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(manager_->get_sftp_client(token), nullptr) << "the panel is closed all the same";
  std::error_code ignored;
  // The failed close left the copy behind, so the test removes its directory itself. The error
  // code overload keeps a failed cleanup from throwing.
  fs::remove_all(copy.parent_path(), ignored);
}

TEST_F(PanelTest, ARemovalWithTheWrongDirectoryFlagFailsAndKeepsTheEntry) {
  make_file(root_ / "file", "x");
  make_dir(root_ / "dir");
  make_file(root_ / "dir" / "inner", "y");
  auto token = open_panel();
  EXPECT_EQ(names(list(token, root_.string())), (std::vector<std::string>{"dir", "file"}));
  // Both mismatches are tried: a file declared as a directory and a directory declared as a file.
  // `dir` is not empty, so `inner` surviving at the end also shows that no recursive removal had
  // begun.
  for (const auto& [name, is_dir] : std::vector<std::pair<std::string, bool>>{{"file", true}, {"dir", false}}) {
    SCOPED_TRACE(name);
    auto removed = call("sftp_remove_file",
                        Json{{"channelId", token.to_string()}, {"path", (root_ / name).string()}, {"isDir", is_dir}});
    EXPECT_FALSE(removed.resolved);
    EXPECT_FALSE(removed.error().empty());
    EXPECT_TRUE(fs::exists(root_ / name));
  }
  EXPECT_TRUE(fs::exists(root_ / "dir" / "inner"));
}

TEST_F(PanelTest, AStrayLineFromTheServersShellFailsTheSearch) {
  auto& rc_sshd = ssh_test::shared_peer("file-manager-rc-sshd", "sshd.sh", {"--rc-line"});
  ASSERT_PEER(rc_sshd);
  // Stored before `open_panel`, so that the panel connects to the sshd with the stray line. This
  // test uses no relay.
  records_->add_password_session(session_, rc_sshd.port(), "nvtest", ssh_test::TestUser::get()->password);
  // A real match for `*.log`: without the stray line the search would have a hit to return, so the
  // failure cannot come from an empty result.
  make_file(root_ / "a.log");
  auto token = open_panel();
  auto hits = call("sftp_find_file_list", Json{{"channelId", token.to_string()},
                                               {"dir", root_.string()},
                                               {"name", "*.log"},
                                               {"sessionId", session_},
                                               {"isIgnoreCase", false}});
  // The line is read as a hit, and no such file exists: the whole search fails, as specified.
  EXPECT_FALSE(hits.resolved) << hits.value.dump();
  EXPECT_EQ(hits.error(), "No such file: No such file");
  EXPECT_EQ(capture_.messages("app", Level::Error), std::vector<std::string>{hits.error()});
}

}  // namespace
}  // namespace file_manager_it
