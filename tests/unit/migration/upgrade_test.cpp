// Databases written by older builds: rows inserted part-way through the list survive the rest of
// it, and the whole list can be taken back down.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace migration_test {
namespace {

using Rows = std::vector<std::string>;

// The limit counts the entries of this call, not the position in the list: 18 and then 26 bring a
// database to entry 44. Without a limit the rest is applied.
void apply(Connection& db, std::optional<std::uint32_t> limit = {}) {
  auto done = migration::apply_pending_migrations(db, limit);
  ASSERT_TRUE(done) << done.error().message;
}

TEST(Upgrade, RowsFromAnOlderPointKeepTheirValues) {
  auto db = open_memory();
  apply(db, 18);  // before the base_setup rebuild
  // One row goes into each table whose later changes are checked below, with only the columns this
  // stage requires. The key is written as a blob so that the rebuild has to convert it.
  ASSERT_TRUE(db.exec_script(R"(
      INSERT INTO "session" (id, session_name, type, group_id, created_at) VALUES ('s', 'n', 1, 'g', 'x');
      INSERT INTO env_var (id, var_name, created_at) VALUES ('e', 'PATH', 'x');
      INSERT INTO shortcut_cmd (id, name, cmd, created_at) VALUES ('c', 'n', 'ls', 'x');
      INSERT INTO login_credentials (id, created_at) VALUES ('l', 'x');
      INSERT INTO config (id, terminal, app, hotkeys, created_at) VALUES ('cfg', '{}', '{}', '{}', 'x');
      INSERT INTO base_setup (id, sync_key, sync_data_version) VALUES ('b', X'6B6579', 'v1');)"));
  // Shows that the key is still mandatory at this stage. After the rebuild a row without it is
  // accepted, which the test below relies on.
  auto keyless = db.exec("INSERT INTO base_setup (id) VALUES ('nokey')");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().message, "NOT NULL constraint failed: base_setup.sync_key");

  apply(db, 26);  // up to entry 44, before telnet gets its proxy columns
  // This row has to exist before the last entries run: SQLite adds a NOT NULL column to a filled
  // table only with a non-null default, and this row must then read 0 for proxy_type.
  ASSERT_TRUE(
      db.exec("INSERT INTO telnet_session (id, session_id, ip, port, created_at) VALUES ('t', 's', "
              "'h', 23, 'x')"));

  apply(db);
  EXPECT_EQ(recorded_versions(db), list_names());
  EXPECT_EQ(column_texts(db, R"(SELECT quote("order")||quote(icon)||quote(temp) FROM "session")"),
            Rows{"0NULLNULL"});
  EXPECT_EQ(column_texts(db, R"(SELECT "order" FROM env_var)"), Rows{"0"});
  EXPECT_EQ(column_texts(db, R"(SELECT "order" FROM shortcut_cmd)"), Rows{"0"});
  EXPECT_EQ(column_texts(db, "SELECT quote(interactive) FROM login_credentials"), Rows{"NULL"});
  EXPECT_EQ(column_texts(db, "SELECT env_id||quote(sync_settings) FROM config"), Rows{"1NULL"});
  // The key was stored as bytes; the rebuild keeps it, now as text.
  EXPECT_EQ(
      column_texts(db,
                   "SELECT id||','||typeof(sync_key)||':'||sync_key||','||sync_data_version||"
                   "','||quote(webdav_endpoint)||','||quote(local_sync_path) FROM base_setup"),
      Rows{"b,text:key,v1,NULL,NULL"});
  EXPECT_EQ(column_texts(db, "SELECT name FROM sqlite_master WHERE name = 'temp_base_setup'"),
            Rows{});
  EXPECT_EQ(
      column_texts(db,
                   "SELECT proxy_type||quote(http_proxy_host)||quote(jump_host_id)||"
                   "quote(http_proxy_port)||quote(socket_proxy_host)||quote(socket_proxy_port)||"
                   "quote(proxy_username)||quote(proxy_pwd) FROM telnet_session"),
      Rows{"0NULLNULLNULLNULLNULLNULLNULL"});
}

TEST(Upgrade, WholeListGoesDownInReverse) {
  // A second database stopped at entry 8 supplies the first CREATE text of base_setup, so that it
  // need not be repeated here.
  auto first_shape = open_memory();
  apply(first_shape, 8);
  const auto original_base_setup =
      column_texts(first_shape, "SELECT sql FROM sqlite_master WHERE name = 'base_setup'");

  auto db = migrated();
  // The first shape refuses a NULL key, so this row makes the way down deal with a value that the
  // older table cannot hold.
  ASSERT_TRUE(db.exec("INSERT INTO base_setup (id) VALUES ('b')"));  // NULL key

  const auto list = migration::Migrator::migrations();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    SCOPED_TRACE(it->name);
    // Runs the statements directly, so the records in the bookkeeping table stay as they are.
    // Newest first matters, because a later entry changes tables that an earlier one created.
    auto done = migration::execute(db, it->down);
    ASSERT_TRUE(done) << done.error().message;
    if (it->name == "m20241220_000001_alert_base_setup") {
      EXPECT_EQ(column_texts(db, "SELECT sql FROM sqlite_master WHERE name = 'base_setup'"),
                original_base_setup);
      // The row survives with an empty text in place of its NULL, which satisfies NOT NULL.
      EXPECT_EQ(column_texts(db, "SELECT quote(sync_key) FROM base_setup"), Rows{"''"});
    }
  }
  // Indexes and other objects are looked for too, not only tables. sqlite_sequence remains because
  // SQLite does not allow it to be dropped.
  EXPECT_EQ(column_texts(db,
                         "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%' "
                         "ORDER BY name"),
            (Rows{"seaql_migrations", "sqlite_sequence"}));
}

}  // namespace
}  // namespace migration_test
