/*
 * Checks how the sync key is sealed, stored in base_setup and read back, both through the server
 * commands and by direct calls to read_sync_key and save_sync_key. ask() turns a command's answer
 * into one text, while rows() and stored() read the table itself, so a test can compare what a
 * caller sees with what is on disk. The log capture shows which failures are logged and that the
 * key texts looked for do not appear there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "unit/dispatch/calls.hpp"
#include "plugin/cloud/server_plugin.hpp"
#include "service/cloud/sync_key.hpp"
#include "support/service_db.hpp"
#include "utils/aes_utils.hpp"
#include "utils/log.hpp"

namespace {

using norvik_test::call;
using service::server_service::read_sync_key;
using service::server_service::save_sync_key;

class SyncKey : public ::testing::Test {
 protected:
  SyncKey() { plugin::server_plugin::register_commands(dispatcher_, db_.services().server); }

  // A rejection text is returned bare after its prefix, and other values as JSON. A key therefore
  // comes back with its quotes, as "\"secret-1\"", and a missing one as null.
  std::string ask(const std::string& command, const std::string& args = "{}") {
    auto answer = call(dispatcher_, command, args);
    if (!answer) return "<no answer>";
    return (answer->rejected() ? "rejected: " : "") +
           (answer->value.is_string() && answer->rejected() ? answer->value.get<std::string>() : answer->value.dump());
  }

  void exec(const std::string& sql) {
    auto lease = db_.database().acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec(sql)) << sql;
  }

  // Every row of base_setup as text, NULL shown as such.
  std::vector<std::vector<std::optional<std::string>>> rows() {
    std::vector<std::vector<std::optional<std::string>>> out;
    auto lease = db_.database().acquire();
    auto stmt = (*lease)->prepare("SELECT * FROM base_setup ORDER BY rowid");
    while (*stmt->step()) {
      std::vector<std::optional<std::string>> row;
      for (int i = 0; i < stmt->column_count(); ++i)
        row.push_back(stmt->column_is_null(i) ? std::nullopt : std::optional(stmt->column_text(i)));
      out.push_back(std::move(row));
    }
    return out;
  }

  // Column 1 is sync_key. Both an empty table and a NULL key give nullopt, so use rows() where the
  // two must be told apart.
  std::optional<std::string> stored() {
    auto r = rows();
    return r.empty() ? std::nullopt : r[0][1];
  }

  utils::log::Capture capture_;
  test_support::ServiceDb db_;
  plugin::Dispatcher dispatcher_;
};

TEST_F(SyncKey, EmptyTableThenAFirstSave) {
  EXPECT_EQ(ask("server_existSyncKey"), "false");
  EXPECT_EQ(ask("server_getSyncKey"), "null");
  EXPECT_EQ(ask("server_saveSyncKey", R"({"key":"secret-1"})"), "null");
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_TRUE(r[0][0]);
  // A UUID written as text has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(r[0][0]->size(), 36u);
  // Only id and sync_key are written; the key is stored sealed, never as given.
  for (std::size_t i = 2; i < r[0].size(); ++i) EXPECT_FALSE(r[0][i]) << "column " << i;
  ASSERT_TRUE(r[0][1]);
  EXPECT_NE(*r[0][1], "secret-1");
  // Opening the stored text with the account data key shows which key sealed it, not merely that
  // it differs from the input.
  EXPECT_EQ(*utils::aes_decrypt_text(build_settings::kAccountDataKey, *r[0][1]), "secret-1");
  EXPECT_EQ(ask("server_existSyncKey"), "true");
  EXPECT_EQ(ask("server_getSyncKey"), "\"secret-1\"");
}

TEST_F(SyncKey, ValuesRoundTrip) {
  // The row exists before the first save, so each save below has to update it. After four saves
  // there must still be one row with the id row-1.
  exec("INSERT INTO base_setup (id) VALUES ('row-1')");
  EXPECT_EQ(ask("server_existSyncKey"), "false");  // a NULL key is no key
  EXPECT_EQ(ask("server_getSyncKey"), "null");

  // An empty key is sealed like any other, so the column is no longer NULL and the key counts as
  // present.
  EXPECT_EQ(ask("server_saveSyncKey", R"({"key":""})"), "null");
  EXPECT_EQ(ask("server_existSyncKey"), "true");  // the empty key is a key
  EXPECT_EQ(ask("server_getSyncKey"), "\"\"");

  ASSERT_EQ(ask("server_saveSyncKey", R"({"key":"first"})"), "null");
  const auto first = stored();
  ASSERT_EQ(ask("server_saveSyncKey", R"({"key":"first"})"), "null");
  EXPECT_NE(stored(), first);  // a new IV each time
  ASSERT_EQ(ask("server_saveSyncKey", R"({"key":"同步🔑"})"), "null");
  EXPECT_EQ(ask("server_getSyncKey"), "\"同步🔑\"");
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(*rows()[0][0], "row-1");
}

TEST_F(SyncKey, OtherColumnsStayByteForByte) {
  exec("INSERT INTO base_setup (id, sync_key, sync_data_version, webdav_endpoint, webdav_username, webdav_password, "
       "webdav_path, local_sync_path, last_modified_time) VALUES ('r', NULL, 'v9', 'https://dav', 'u', 'sealed', "
       "'/p', '/l', '2024-01-01_00-00-00')");
  auto before = rows();
  ASSERT_EQ(ask("server_saveSyncKey", R"({"key":"k"})"), "null");
  auto after = rows();
  ASSERT_EQ(after.size(), 1u);
  // Index 1 is sync_key, the one column the save may change; the others are compared with their
  // old values, NULL included.
  for (std::size_t i = 0; i < before[0].size(); ++i)
    if (i != 1) {
      EXPECT_EQ(after[0][i], before[0][i]) << "column " << i;
    }
}

TEST_F(SyncKey, AnUnreadableKeyFailsUntilASaveRepairsIt) {
  // The bytes FF FE can never occur in UTF-8, so this token decrypts under the right key and still
  // fails as text.
  const std::string not_text = utils::aes_encrypt(build_settings::kAccountDataKey, "\xff\xfe");
  // Three ways to be unreadable: no token at all, a token sealed under another key, and a
  // well-sealed token whose content is not text. They share one error message.
  for (const std::string& bad : {std::string("not a token"), utils::aes_encrypt("another key text", "k"), not_text}) {
    exec("DELETE FROM base_setup");
    exec("INSERT INTO base_setup (id, sync_key) VALUES ('r', '" + bad + "')");
    EXPECT_EQ(ask("server_existSyncKey"), "rejected: failed to decrypt the sync key") << bad;
    EXPECT_EQ(ask("server_getSyncKey"), "rejected: failed to decrypt the sync key");
    auto direct = read_sync_key(db_.handle());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "failed to decrypt the sync key");
    // Saving works over a value that cannot be opened, which is what lets the user recover from
    // this state.
    EXPECT_EQ(ask("server_saveSyncKey", R"({"key":"fresh"})"), "null");
    EXPECT_EQ(ask("server_getSyncKey"), "\"fresh\"");
  }
  // Each failure is one Error line on "app", and no line holds a key or its cipher text.
  EXPECT_EQ(capture_.messages("app", utils::log::Level::Error).size(), 6u);
  for (const auto& record : capture_.records()) {
    EXPECT_EQ(record.message.find("fresh"), std::string::npos);
    EXPECT_EQ(record.message.find("not a token"), std::string::npos);
  }
}

TEST_F(SyncKey, ArgumentErrorsAreNotLogged) {
  EXPECT_EQ(ask("server_saveSyncKey", "{}"),
            "rejected: invalid args `key` for command `server_saveSyncKey`: command server_saveSyncKey missing required key key");
  // rfind with position 0 tests for a prefix; the rest of the message is left open here.
  EXPECT_EQ(ask("server_saveSyncKey", R"({"key":5})").rfind("rejected: invalid args `key`", 0), 0u);
  EXPECT_TRUE(capture_.messages("app", utils::log::Level::Error).empty());
  EXPECT_TRUE(rows().empty());
}

// Sixteen threads save into an empty table at once. A separate look-up and insert could leave
// several rows, so the save has to settle both as one step. Which key wins depends on timing,
// hence the check on the first letter alone.
TEST_F(SyncKey, ParallelFirstSavesMakeOneRow) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([this, i] { EXPECT_TRUE(save_sync_key(db_.handle(), "k" + std::to_string(i))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rows().size(), 1u);
  auto key = read_sync_key(db_.handle());
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(key->value().front(), 'k');
}

}  // namespace
