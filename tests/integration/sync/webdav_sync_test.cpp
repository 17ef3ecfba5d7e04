// Export to and import from a real WebDAV server (rclone, started by tests/peers/rclone_webdav.sh):
// where the file lands, how each refusal reads, which listed file supplies the data and which the
// hotkeys, and two installations meeting through one folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "integration/ssh/peers.hpp"
#include "service/sync/snapshot.hpp"
#include "service/sync/snapshot_names.hpp"
#include "support/loopback.hpp"
#include "support/sync_installation.hpp"
#include "utils/json/json.hpp"

namespace sync_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so the failure shows up where the caller
// parses it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory order is unspecified, hence the sort. Subfolders are listed too, and a missing folder
// throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}


// An unset path stands for the default folder, which is different from a path the user typed. The
// default password is the one the server accepts; tests pass another to be refused.
service::config::BaseSetupDto target(std::string endpoint, std::optional<std::string> path = std::nullopt,
                                     std::string password = "dpass") {
  service::config::BaseSetupDto dto;
  dto.webdav_endpoint = std::move(endpoint);
  dto.webdav_username = "duser";
  dto.webdav_password = std::move(password);
  dto.webdav_path = std::move(path);
  return dto;
}

// One server process serves the whole suite, because starting it for each test would be slow.
// Tests are kept apart by emptying its folder and by building two new installations each time.
class WebDavSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new ssh_test::Peer("rclone_webdav.sh", "webdav"); }
  // The peer is deleted first, so the scratch tree is removed only after its owner is gone. The
  // error code keeps a failed removal from throwing out of the teardown.
  static void TearDownTestSuite() {
    delete peer_;
    std::error_code ec;
    fs::remove_all(ssh_test::scratch_root(), ec);
  }

  void SetUp() override {
    // This has to come first, since root() and endpoint() below both read from the peer.
    ASSERT_PEER(*peer_);
    // Every test starts from an empty server folder.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path(), ec);
    // Export does not create its folder, so without this the default target would answer 404.
    fs::create_directories(root() / "Norvik");
    for (auto* at : {&a, &b}) {
      at->set_sync_key("shared key");
      at->set_webdav(target(endpoint()));
    }
    add_group(a, "g", "默认", 1);
    add_ssh_session(a, "s1", "g", "web");
  }

  static fs::path root() { return peer_->dir() / "dav"; }
  static std::string endpoint() { return "http://127.0.0.1:" + std::to_string(peer_->port()) + "/"; }

  static ssh_test::Peer* peer_;
  Installation a;
  Installation b;
};

ssh_test::Peer* WebDavSyncTest::peer_ = nullptr;

TEST_F(WebDavSyncTest, AnExportLandsInTheFolderAndAnotherInstallationTakesItIn) {
  ASSERT_TRUE(a.webdav_export());
  const auto names = names_in(root() / "Norvik");
  ASSERT_EQ(names.size(), 1u);
  // The file name comes from the installation's clock, which tests move by hand, so it can be
  // predicted exactly.
  EXPECT_EQ(names[0], service::sync::snapshot_file_name(a.clock().now()));
  auto envelope = service::sync::read_envelope(read_text(root() / "Norvik" / names[0]));
  ASSERT_TRUE(envelope) << envelope.error().message;

  const auto imported = b.webdav_import();
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_THAT(b.rows("SELECT id, session_name FROM session"), ElementsAre("s1|web"));
  EXPECT_EQ(b.scalar("SELECT sync_data_version FROM base_setup"), envelope->version);
  ASSERT_EQ(b.events().size(), 1u);
  EXPECT_EQ(b.events()[0].name, "update-data");

  // B deletes the session and adds one; A takes both changes in.
  b.exec("DELETE FROM ssh_session WHERE session_id = 's1'; DELETE FROM session WHERE id = 's1'");
  // The tombstone is what carries the deletion to A; the row's absence alone would not tell a
  // deletion from a session B never had.
  add_tombstone(b, "session", "s1", 1'800'000'000);
  add_ssh_session(b, "s2", "g", "db");
  // A later clock gives B's export a newer name than A's file, and import takes its data from the
  // newest one.
  b.clock().advance(5);
  ASSERT_TRUE(b.webdav_export());
  const auto back = a.webdav_import();
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_THAT(a.rows("SELECT id FROM session"), ElementsAre("s2"));
}

// Unset and empty both mean the default folder, slashes at either end of a path do not matter, and
// "/" alone is the served root.
TEST_F(WebDavSyncTest, TheFolderSettingDecidesWhereTheFileGoes) {
  struct Case {
    std::optional<std::string> path;
    fs::path folder;  // below the served root
  };
  fs::create_directories(root() / "backup");
  const Case cases[] = {{std::nullopt, "Norvik"}, {"", "Norvik"}, {"/backup", "backup"}, {"backup/", "backup"},
                        {"/", "."}};
  for (const auto& c : cases) {
    // endpoint() already ends in a slash, so the address now ends in three, and the upload must
    // still land in the right folder.
    a.set_webdav(target(endpoint() + "//", c.path));
    // Several cases share a folder. Without a new second for each, the file left by the unset path
    // would satisfy the check for the empty one.
    a.clock().advance(1);
    const auto exported = a.webdav_export();
    ASSERT_TRUE(exported) << c.path.value_or("(none)") << ": " << exported.error().message;
    EXPECT_TRUE(fs::exists(root() / c.folder / service::sync::snapshot_file_name(a.clock().now())))
        << c.path.value_or("(none)");
  }
}

TEST_F(WebDavSyncTest, RefusalsReadAsTheClientSaysOrAsAMissingFolder) {
  fs::remove_all(root() / "Norvik");
  // Export passes on the server's status, while import words it as a missing folder. The default
  // folder is shown as "/Norvik", a configured one exactly as it was typed.
  EXPECT_EQ(a.webdav_export().error().message, "HTTP status 404 Not Found");
  EXPECT_EQ(b.webdav_import().error().message, "WebDAV 文件夹不存在: /Norvik");
  b.set_webdav(target(endpoint(), "elsewhere"));
  EXPECT_EQ(b.webdav_import().error().message, "WebDAV 文件夹不存在: elsewhere");

  fs::create_directories(root() / "Norvik");
  a.set_webdav(target(endpoint(), std::nullopt, "wrong"));
  b.set_webdav(target(endpoint(), std::nullopt, "wrong"));
  EXPECT_EQ(a.webdav_export().error().message, "HTTP status 401 Unauthorized");
  // Import gives the same missing-folder text for a refused password, so this message does not
  // prove that the folder is absent. Only export shows the 401.
  EXPECT_EQ(b.webdav_import().error().message, "WebDAV 文件夹不存在: /Norvik");
  EXPECT_TRUE(names_in(root() / "Norvik").empty());

  // A loopback port nothing listens on: the connection is refused.
  const std::string gone = "http://127.0.0.1:" + std::to_string(norvik_test::unused_port());
  a.set_webdav(target(gone));
  b.set_webdav(target(gone));
  EXPECT_THAT(a.webdav_export().error().message, HasSubstr("Failed to connect"));
  const auto refused = b.webdav_import();
  EXPECT_THAT(refused.error().message, StartsWith("WebDAV 连接错误: "));
  // The error must not repeat the configured address.
  EXPECT_THAT(refused.error().message, ::testing::Not(HasSubstr(gone)));

  // Unset values are named in the settings' order; an empty endpoint is no address.
  service::config::BaseSetupDto no_user = target(endpoint());
  no_user.webdav_username.reset();
  no_user.webdav_password.reset();
  b.set_webdav(no_user);
  EXPECT_EQ(b.webdav_import().error().message, "请设置webdav用户");
  service::config::BaseSetupDto no_password = target(endpoint());
  no_password.webdav_password.reset();
  b.set_webdav(no_password);
  EXPECT_EQ(b.webdav_import().error().message, "请设置webdav密码");
  b.set_webdav(target(""));
  EXPECT_THAT(b.webdav_import().error().message, StartsWith("WebDAV 连接错误: "));
}

TEST_F(WebDavSyncTest, TheNewestFileGivesTheDataAndTheNewestOfThisSystemItsHotkeys) {
  // Three exports of A renamed as other systems' and times: another system's file of 2 May holds
  // the data, the windows file of 1 May the hotkeys; "Windows" is another system.
  auto export_as = [&](const std::string& name) {
    // A fatal assertion inside a lambda leaves only the lambda, so the test itself would go on
    // after a failed export.
    ASSERT_TRUE(a.webdav_export());
    auto names = names_in(root() / "Norvik");
    for (const auto& n : names) {
      // A's clock is in June 2024, so only the fresh export matches. Files already renamed to May
      // keep their names on later calls.
      if (n.starts_with("Norvik-windows-2024-06")) fs::rename(root() / "Norvik" / n, root() / "Norvik" / name);
    }
  };
  // The far-future time makes A's hotkeys win over B's own row in the merge, so the choice of file
  // alone decides which chords arrive.
  a.exec(R"(UPDATE config SET hotkeys = '{"copy":["Cmd+C"]}', updated_at = '2100-01-01T00:00:00Z')");
  export_as("Norvik-windows-2024-05-01_09-00-00.json");
  // updated_at stays as it was, so both snapshots claim the same age for their hotkeys. If the
  // linux file supplied them, B would end up with Ctrl+C.
  a.exec(R"(UPDATE config SET hotkeys = '{"copy":["Ctrl+C"]}')");
  // s2 exists only in the file of 2 May, so finding it in B proves where the data came from.
  add_ssh_session(a, "s2", "g", "db");
  a.clock().advance(1);
  export_as("Norvik-linux-2024-05-02_10-00-00.json");
  const auto newest_version =
      service::sync::read_envelope(read_text(root() / "Norvik" / "Norvik-linux-2024-05-02_10-00-00.json"))->version;
  // Skipped: an impossible month, no osType dash, a collection named like a snapshot, other files.
  for (const char* name : {"Norvik-windows-2030-13-01_00-00-00.json", "Norvik-windows.json", "notes.txt"})
    std::ofstream(root() / "Norvik" / name) << "not a snapshot";
  // Its name is a valid snapshot name with the latest date of all, so it would be chosen if
  // folders were not left out.
  fs::create_directories(root() / "Norvik" / "Norvik-windows-2031-01-01_00-00-00.json");

  const auto imported = b.webdav_import();
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_THAT(b.rows("SELECT id FROM session ORDER BY id"), ElementsAre("s1", "s2"));
  EXPECT_EQ(Json::parse(*b.scalar("SELECT hotkeys FROM config"))["copy"], Json::array({"Cmd+C"}));
  // The recorded version is that of the file that gave the data, not of the one that gave the
  // hotkeys.
  EXPECT_EQ(b.scalar("SELECT sync_data_version FROM base_setup"), newest_version);

  // "Windows" with a capital is newest, but not this system's: its chords are not taken.
  a.exec(R"(UPDATE config SET hotkeys = '{"copy":["Alt+C"]}', updated_at = '2100-01-02T00:00:00Z')");
  a.clock().advance(1);
  export_as("Norvik-Windows-2024-05-03_10-00-00.json");
  // A new installation, because B already holds Cmd+C and could not show where it came from.
  Installation c;
  c.set_sync_key("shared key");
  c.set_webdav(target(endpoint()));
  ASSERT_TRUE(c.webdav_import());
  EXPECT_EQ(Json::parse(*c.scalar("SELECT hotkeys FROM config"))["copy"], Json::array({"Cmd+C"}));
}

TEST_F(WebDavSyncTest, NothingIsWrittenWithoutSnapshotsOrUnderAnotherKey) {
  const std::string before = b.dump();
  // An existing folder without snapshots is a success that changes nothing, unlike a missing
  // folder, which is an error.
  ASSERT_TRUE(b.webdav_import());
  EXPECT_EQ(b.dump(), before);
  EXPECT_TRUE(b.events().empty());

  ASSERT_TRUE(a.webdav_export());
  b.set_sync_key("another key");
  // Dumped again after the key change, so that the setting itself does not count as a difference.
  const std::string keyed = b.dump();
  EXPECT_EQ(b.webdav_import().error().message, "请检查密钥或者同步数据格式是否有误");
  EXPECT_EQ(b.dump(), keyed);
  EXPECT_TRUE(b.events().empty());
}

TEST_F(WebDavSyncTest, AnAutomaticRunImportsThenExportsWhatChanged) {
  a.set_sync_settings(Json{{"syncType", 2}, {"autoSyncEnabled", true}});
  // Setting the mark is what makes this run export after its import. Once the export succeeds the
  // mark is empty again.
  ASSERT_TRUE(a.config().update_last_modified_time("2024-06-02_09-30-00"));
  const auto ran = a.run_sync(std::nullopt, false);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(names_in(root() / "Norvik").size(), 1u);
  EXPECT_EQ(a.scalar("SELECT last_modified_time FROM base_setup"), std::nullopt);
  ASSERT_FALSE(a.events().empty());
  EXPECT_EQ(a.events().back().payload, (Json{{"type", "success"}, {"msg", "数据拉取结束"}}));

  b.set_sync_settings(Json{{"syncType", 2}, {"autoSyncEnabled", true}});
  ASSERT_TRUE(b.run_sync(std::nullopt, false));
  EXPECT_THAT(b.rows("SELECT id FROM session"), ElementsAre("s1"));
  // B imported rows but has no mark, so the merge itself does not count as a local change.
  // Otherwise two installations would keep answering each other with new files.
  EXPECT_EQ(names_in(root() / "Norvik").size(), 1u) << "B changed nothing of its own";

  b.set_webdav(target(endpoint(), "missing"));
  // A failed run reports twice: the caller gets the plain message, and the event carries it behind
  // a prefix.
  EXPECT_EQ(b.run_sync(std::nullopt, true).error().message, "WebDAV 文件夹不存在: missing");
  EXPECT_EQ(b.events().back().payload, (Json{{"type", "err"}, {"msg", "同步失败: WebDAV 文件夹不存在: missing"}}));
}

}  // namespace
}  // namespace sync_test
