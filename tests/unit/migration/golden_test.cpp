// The statements the builder renders against texts typed by hand, and the schema they produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "helpers.hpp"
#include "support/migrated_db.hpp"

namespace migration_test {
namespace {

using migration::Migrator;

// The ASSERTs in here leave only this function, so the caller carries on with its next list.
// `side` is "up" or "down" and goes into the failure trace.
void expect_statements(const std::vector<migration::SchemaStatement>& built,
                       const std::vector<GoldenStatement>& typed, const std::string& side) {
  // Must come first: the loop runs over `built` and indexes `typed` with the same position.
  ASSERT_EQ(built.size(), typed.size()) << side;
  for (std::size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(side + " statement " + std::to_string(i + 1));
    auto text = migration::render(built[i]);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, typed[i].text);
    // The flag matters beyond the text, since execute_golden sends raw statements through
    // exec_script and the others through exec.
    EXPECT_EQ(migration::is_script(built[i]), typed[i].raw);
  }
}

TEST(Golden, EveryMigrationRendersTheTypedStatements) {
  const auto list = Migrator::migrations();
  const auto& typed = golden().migrations;
  // Pins the count itself. Comparing the two lists alone would still pass if the same entry
  // vanished from both, so adding a migration means raising this number too.
  ASSERT_EQ(typed.size(), 46u);
  ASSERT_EQ(list.size(), typed.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1) + " " + typed[i].name);
    EXPECT_EQ(list[i].name, typed[i].name);
    expect_statements(list[i].up, typed[i].up, "up");
    expect_statements(list[i].down, typed[i].down, "down");
  }
}

// Only the existence of migration/<name>.cpp under the source directory is checked, not what it
// contains.
TEST(Golden, EachMigrationLivesInTheFileOfItsName) {
  for (const auto& name : list_names()) {
    EXPECT_TRUE(
        std::filesystem::exists(std::string(NORVIK_SOURCE_DIR) + "/migration/" + name + ".cpp"))
        << name;
  }
}

TEST(Golden, BookkeepingTableStatement) {
  EXPECT_EQ(migration::kCreateMigrationTable, golden().bookkeeping);
}

// The rebuild script is stored byte for byte; an editor that trims trailing blanks or adds a final
// line feed would silently change the schema text of every new database.
TEST(Golden, RebuildScriptFixtureIsIntact) {
  const auto script = read_fixture("m20241220_000001_alert_base_setup.up.sql");
  // 554 bytes in 19 lines split by single line feeds: the length the migration's text is published
  // with, not a figure read off the fixture.
  EXPECT_EQ(script.size(), 554u);
  // 18 feeds make 19 lines because the last line, which holds only blanks, has no feed after it.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 18);
  EXPECT_TRUE(script.starts_with("\n            -- 1. 创建临时表\n"));
  EXPECT_TRUE(script.ends_with("RENAME TO base_setup;\n            "));
}

using MasterRow = std::tuple<std::string, std::string, std::string, std::string>;

// Sorted by type and name, so two databases compare equal even if their objects were created in a
// different order. The coalesce is needed because SQLite stores no SQL for the indexes it makes
// itself for UNIQUE and PRIMARY KEY constraints.
std::vector<MasterRow> master_rows(Connection& db) {
  auto statement = db.prepare(
      "SELECT type, name, tbl_name, coalesce(sql, '<none>') FROM sqlite_master ORDER BY type, "
      "name");
  EXPECT_TRUE(statement);
  std::vector<MasterRow> rows;
  while (true) {
    // step() has three outcomes: an error, a row, or the end. An error is recorded by the EXPECT
    // and then ends the loop like the last row does, so the caller receives the rows read so far.
    auto row = statement->step();
    EXPECT_TRUE(row);
    if (!row || !*row) break;
    rows.emplace_back(statement->column_text(0), statement->column_text(1),
                      statement->column_text(2), statement->column_text(3));
  }
  return rows;
}

// Builds the schema twice, once through the runner and once by executing the typed statements, and
// compares names, owning tables and stored SQL. Rows inside the tables are not compared here.
TEST(Golden, RunnerSchemaEqualsTypedStatementsExecuted) {
  auto by_runner = test_support::MigratedDb::create();

  auto by_hand = open_memory();
  // The typed migrations do not include the bookkeeping table, yet the runner's database has it,
  // so it is created separately for the two schemas to match.
  ASSERT_TRUE(by_hand.exec(golden().bookkeeping));
  for (const auto& m : golden().migrations) {
    SCOPED_TRACE(m.name);
    execute_golden(by_hand, m.up);
  }

  const auto rows = master_rows(by_runner.connection());
  EXPECT_EQ(rows, master_rows(by_hand));

  std::vector<std::string> tables, indexes;
  // Whatever is not a table lands in `indexes`, so an unexpected view or trigger would fail the
  // index comparison below.
  for (const auto& [type, name, table, sql] : rows) {
    (type == "table" ? tables : indexes).push_back(name);
  }
  // Names follow the query's sort order, not migration order. sqlite_sequence is SQLite's own
  // table, which it adds once a table uses AUTOINCREMENT.
  EXPECT_EQ(tables, (std::vector<std::string>{"base_setup",
                                              "cmd",
                                              "config",
                                              "deletion_log",
                                              "docker_session",
                                              "env_var",
                                              "file_favorites",
                                              "group",
                                              "history_cmd",
                                              "local_shell_session",
                                              "login_credentials",
                                              "port_forwarding",
                                              "rdp_session",
                                              "seaql_migrations",
                                              "session",
                                              "shortcut_cmd",
                                              "shortcut_cmd_group",
                                              "sqlite_sequence",
                                              "ssh_session",
                                              "telnet_session"}));
  // Automatic indexes are left out only of the typed list; the row comparison above has already
  // covered them.
  std::erase_if(indexes, [](const std::string& n) { return n.starts_with("sqlite_autoindex_"); });
  EXPECT_EQ(indexes,
            (std::vector<std::string>{"history_cmd_cmd_index", "history_cmd_session_id_index",
                                      "history_cmd_type_index"}));
}

// Compared as ordered lists, so a missing, repeated or swapped name fails as well.
TEST(Golden, BookkeepingHoldsEveryNameInListOrder) {
  auto db = test_support::MigratedDb::create();
  std::vector<std::string> typed;
  for (const auto& m : golden().migrations) typed.push_back(m.name);
  EXPECT_EQ(recorded_versions(db.connection()), typed);
}

}  // namespace
}  // namespace migration_test
