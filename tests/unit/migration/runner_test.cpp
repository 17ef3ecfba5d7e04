// The runner: what it applies, in which order, what it records and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "helpers.hpp"
#include "utils/log.hpp"

namespace migration_test {
namespace {

using migration::apply_pending_migrations;
using migration::kCreateMigrationTable;
using migration::kLogTarget;
using utils::log::Level;
using Rows = std::vector<std::string>;

// The rerun test compares this text with the traced SQL byte for byte, so a change in spacing,
// quoting or sort order in the runner's read has to be made here too.
constexpr std::string_view kRead =
    R"(SELECT "version", "applied_at" FROM "seaql_migrations" ORDER BY "version" ASC)";

// Gives the text for one version, without a line break. The runner joins several of these with
// newlines in a single error message.
std::string missing_line(const std::string& version) {
  return "Migration file of version '" + version +
         "' is missing, this migration has been applied but its file is missing";
}

// Leaves out the bookkeeping table and sqlite_sequence, which SQLite creates itself for
// AUTOINCREMENT tables, so an empty result means that no migration has left a table behind.
Rows user_tables(Connection& db) {
  return column_texts(db,
                      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                      "('seaql_migrations', 'sqlite_sequence') ORDER BY name");
}

// Writes a record without running the migration it names. The table must exist already.
// ASSERT_TRUE in a void helper returns from the helper only, so after a failure here the calling
// test still goes on to its next line.
void record(Connection& db, const std::string& version, std::int64_t applied_at = 0) {
  auto insert = db.prepare("INSERT INTO seaql_migrations (version, applied_at) VALUES (?, ?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, version));
  ASSERT_TRUE(insert->bind(2, applied_at));
  ASSERT_TRUE(insert->run());
}

Rows applied_in(const utils::log::Capture& capture) {
  Rows names;
  for (const auto& m : capture.messages(kLogTarget, Level::Info)) {
    // The prefix with its opening quote is 20 characters long, and the 21st character taken off is
    // the closing quote: "Applying migration 'ab'" has 23 characters, and substr(20, 2) gives ab.
    // The line "Applying all pending migrations" lacks the prefix and is skipped.
    if (m.starts_with("Applying migration '")) names.push_back(m.substr(20, m.size() - 21));
  }
  return names;
}

TEST(Runner, FreshDatabaseAppliesEverythingAndLogsOffTheAppTarget) {
  // The capture has to exist before the run, since it is what the assertions read the log lines
  // from.
  utils::log::Capture capture;
  auto db = open_memory();
  ASSERT_TRUE(apply_pending_migrations(db));

  // The whole Info log is compared as one list, so an extra line, a missing one or a swapped pair
  // fails the test, not just a wrong text.
  Rows expected = {"Applying all pending migrations"};
  for (const auto& name : list_names()) {
    expected.push_back("Applying migration '" + name + "'");
    expected.push_back("Migration '" + name + "' has been applied");
  }
  EXPECT_EQ(capture.messages(kLogTarget, Level::Info), expected);
  for (const auto& r : capture.records()) EXPECT_FALSE(r.target.starts_with("app")) << r;
}

TEST(Runner, RerunAppliesNothing) {
  auto db = migrated();
  Rows trace;
  // Set after migrated() has finished, so the trace holds the statements of the second run alone.
  db.set_trace([&](std::string_view sql) { trace.emplace_back(sql); });
  utils::log::Capture capture;

  ASSERT_TRUE(apply_pending_migrations(db));
  const std::string create(kCreateMigrationTable);
  // Nothing pending means no insert, no schema change and no transaction statement: the create
  // statement passes four times over the existing table, then comes one read.
  EXPECT_EQ(trace, (Rows{create, create, create, create, std::string(kRead)}));
  EXPECT_EQ(capture.messages(kLogTarget, Level::Info),
            (Rows{"Applying all pending migrations", "No pending migrations"}));
  EXPECT_EQ(recorded_versions(db).size(), 46u);
}

// An older build ran the list in another order, or skipped entries: only the unrecorded ones run,
// in list order, even where their names sort before recorded ones.
TEST(Runner, OnlyUnrecordedEntriesRunInListOrder) {
  // Kept as a set for the lookup below. Its sorted order is also the order in which the two
  // entries are expected to run.
  const std::set<std::string> left_out = {"m20250622_000001_alert_config",
                                          "m20250929_000001_create_local_shell_session"};
  auto db = open_memory();
  // The loop below bypasses the runner, so the bookkeeping table has to be made by hand before
  // record() can insert into it.
  ASSERT_TRUE(db.exec(kCreateMigrationTable));
  for (const auto& m : migration::Migrator::migrations()) {
    if (left_out.contains(m.name)) continue;
    ASSERT_TRUE(migration::execute(db, m.up)) << m.name;
    record(db, m.name);
  }

  utils::log::Capture capture;
  ASSERT_TRUE(apply_pending_migrations(db));
  EXPECT_EQ(applied_in(capture),
            (Rows{"m20250622_000001_alert_config", "m20250929_000001_create_local_shell_session"}));
  auto versions = recorded_versions(db);
  ASSERT_EQ(versions.size(), 46u);
  // The two late entries stand at the end although their names sort before others already
  // recorded, so the versions are compared in the order they were applied, not by name.
  EXPECT_EQ(Rows(versions.end() - 2, versions.end()),
            (Rows{"m20250622_000001_alert_config", "m20250929_000001_create_local_shell_session"}));
  // The records alone would not show that the statements ran, so the tables the two entries touch
  // are checked as well.
  EXPECT_EQ(column_names(db, "config").back(), "sync_settings");
  EXPECT_EQ(column_names(db, "local_shell_session").size(), 9u);
}

// A recorded version that the list does not know has to stop the run before the first statement of
// a pending migration. Names are compared exactly: a capital M makes an otherwise known name
// unknown.
TEST(Runner, UnknownRecordedVersionsStopEverything) {
  struct Case {
    const char* what;
    Rows unknown;
  };
  const std::vector<Case> cases = {
      {"one unknown", {"m20990101_000001_create_later"}},
      {"two unknown", {"m20990101_000001_create_later", "m20990102_000001_alert_later"}},
      {"known name in another case", {"M20220101_000001_create_ssh_session"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = open_memory();
    ASSERT_TRUE(db.exec(kCreateMigrationTable));
    // One known record sits beside the unknown ones. It must not appear in the error text, and it
    // is the 1 in the final count.
    record(db, "m20220101_000001_create_ssh_session");
    for (const auto& v : c.unknown) record(db, v);

    auto done = apply_pending_migrations(db);
    ASSERT_FALSE(done);
    // The lines may come in any order.
    Rows lines;
    std::string text = done.error().message;
    for (std::size_t start = 0;;) {
      auto end = text.find('\n', start);
      // On the last line end is npos, and end - start is then far larger than the text, which
      // substr cuts to what is left. For "a\nb" the loop yields a, then b. A newline at the end of
      // the message would add an empty line and fail the comparison.
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Rows expected;
    for (const auto& v : c.unknown) expected.push_back(missing_line(v));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(user_tables(db), Rows{});
    EXPECT_EQ(recorded_versions(db).size(), 1 + c.unknown.size());
  }
}

TEST(Runner, Limits) {
  const auto names = list_names();
  struct Case {
    // Limits for successive runs on one database. Each limit counts the entries to apply in that
    // run, so {1, 1} ends with two records.
    std::vector<std::uint32_t> runs;
    std::size_t recorded;
    // The log shows the limit as it was passed, 1000 and not the 46 entries there are. It is read
    // from the front of the capture, so with several runs it belongs to the first.
    std::string first_log;
  };
  const std::vector<Case> cases = {
      {{0}, 0, "Applying 0 pending migrations"},
      {{1}, 1, "Applying 1 pending migrations"},
      {{1, 1}, 2, "Applying 1 pending migrations"},
      {{1000}, 46, "Applying 1000 pending migrations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    auto db = open_memory();
    utils::log::Capture capture;
    for (auto limit : c.runs) ASSERT_TRUE(apply_pending_migrations(db, limit));
    // A limited run must take entries from the head of the list without gaps, so the records equal
    // its first part. For limit 0 both sides are empty.
    EXPECT_EQ(recorded_versions(db), Rows(names.begin(), names.begin() + c.recorded));
    EXPECT_EQ(capture.messages(kLogTarget, Level::Info).front(), c.first_log);
  }
  auto one = open_memory();
  ASSERT_TRUE(apply_pending_migrations(one, 1));
  EXPECT_EQ(user_tables(one), Rows{"ssh_session"});
}

TEST(Runner, RecordsWholeUtcSeconds) {
  using namespace std::chrono;
  // Rounding to the nearest second would record 1740830401; the expected value shows that the
  // fraction is cut off.
  const system_clock::time_point noon_and_a_bit{seconds(1740830400) + milliseconds(999)};
  auto db = open_memory();
  // The third argument replaces the system clock. With a limit of 2 it serves two records, and
  // both must carry the same second.
  ASSERT_TRUE(apply_pending_migrations(db, 2, [&] { return noon_and_a_bit; }));
  EXPECT_EQ(column_texts(db, "SELECT applied_at FROM seaql_migrations"),
            (Rows{"1740830400", "1740830400"}));
}

TEST(Runner, ClockBeforeTheEpochFailsAndRecordsNothing) {
  using namespace std::chrono;
  auto db = open_memory();
  // Half a second before the epoch would truncate to 0 if the sign were not looked at.
  auto done =
      apply_pending_migrations(db, {}, [] { return system_clock::time_point(-milliseconds(500)); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "SystemTime before UNIX EPOCH!");
  // The record is what fails here, yet the table made by the first entry must be gone as well,
  // because a migration and its record stand or fall together.
  EXPECT_EQ(recorded_versions(db), Rows{});
  EXPECT_EQ(user_tables(db), Rows{});
}

TEST(Runner, BookkeepingTableOfOtherTypesIsUsedAsItIs) {
  const std::string foreign =
      "CREATE TABLE seaql_migrations (version TEXT PRIMARY KEY, applied_at INTEGER)";
  auto db = open_memory();
  ASSERT_TRUE(db.exec(foreign));
  // The first entry is run by hand so that the record added next is true. The runner then skips it
  // and starts with the second.
  ASSERT_TRUE(migration::execute(db, migration::Migrator::migrations().front().up));
  record(db, "m20220101_000001_create_ssh_session", 7);

  ASSERT_TRUE(apply_pending_migrations(db));
  EXPECT_EQ(recorded_versions(db), list_names());
  // SQLite keeps the text of the CREATE statement, so finding the same text again shows that the
  // table was neither replaced nor altered.
  EXPECT_EQ(column_texts(db, "SELECT sql FROM sqlite_master WHERE name = 'seaql_migrations'"),
            Rows{foreign});
}

// Without its records a complete schema is all pending: the creations pass (IF NOT EXISTS) and
// are recorded, the first column addition meets its column, and every later start stops there.
TEST(Runner, SchemaWithoutRecordsStopsAtFirstAddition) {
  auto db = migrated();
  ASSERT_TRUE(db.exec("DROP TABLE seaql_migrations"));
  const auto names = list_names();
  // The first attempt commits the nine creations and fails at the tenth entry. The second finds
  // nine records, starts at that same entry, and must end with the same error and the same count.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto done = apply_pending_migrations(db);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "duplicate column name: env_id");
    EXPECT_EQ(recorded_versions(db), Rows(names.begin(), names.begin() + 9));
  }
}

// A migration that fails anywhere, its record included, leaves nothing of itself behind, so the
// next start can run it again from its first statement.
TEST(Runner, FailedMigrationLeavesNothingAndRunsWholeNextTime) {
  struct Case {
    const char* what;
    // The entry that fails is the one after this count: 44 makes entry 45 fail, 18 entry 19 and 9
    // entry 10.
    std::uint32_t applied_before;
    // Run once the earlier entries are in place. It may hold several statements, hence
    // exec_script.
    std::string obstacle;
    std::string error;
    std::string leftovers;  // counts what the failed migration would have left behind
    std::string remove_obstacle;
  };
  // The three cases fail at different depths. In the first, four columns have been added before
  // the fifth meets its double. In the second, a row in pin refers to base_setup, so the old table
  // cannot be dropped while that row exists. In the third, the schema change itself succeeds and
  // only the insert of its record is refused by the trigger.
  const std::vector<Case> cases = {
      {"fifth of entry 45's columns exists already", 44,
       "ALTER TABLE telnet_session ADD COLUMN socket_proxy_host varchar",
       "duplicate column name: socket_proxy_host",
       "SELECT count(*) FROM pragma_table_info('telnet_session') WHERE name IN "
       "('proxy_type', 'http_proxy_host', 'jump_host_id', 'http_proxy_port')",
       "ALTER TABLE telnet_session DROP COLUMN socket_proxy_host"},
      {"base_setup rebuild fails at its third statement", 18,
       "CREATE TABLE pin (b REFERENCES base_setup(id));"
       "INSERT INTO base_setup VALUES ('b', 'k', NULL); INSERT INTO pin VALUES ('b');",
       "FOREIGN KEY constraint failed",
       "SELECT count(*) FROM sqlite_master WHERE name = 'temp_base_setup'", "DROP TABLE pin"},
      {"record of entry 10 refused", 9,
       "CREATE TRIGGER refuse BEFORE INSERT ON seaql_migrations "
       "WHEN NEW.version = 'm20220101_000002_alert_config' BEGIN SELECT RAISE(ABORT, 'no record'); "
       "END;",
       "no record", "SELECT count(*) FROM pragma_table_info('config') WHERE name = 'env_id'",
       "DROP TRIGGER refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = migrated(c.applied_before);
    ASSERT_TRUE(db.exec_script(c.obstacle));

    auto failed = apply_pending_migrations(db);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    // A transaction left open would make the retry below fail at its own BEGIN, since SQLite does
    // not nest them.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(single_int(db, c.leftovers), 0);
    EXPECT_EQ(recorded_versions(db).size(), c.applied_before);

    ASSERT_TRUE(db.exec_script(c.remove_obstacle));
    // The retry uses the same connection, as a caller may do after an error, and must go on
    // through the rest of the list.
    auto retried = apply_pending_migrations(db);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(recorded_versions(db), list_names());
  }
}

}  // namespace
}  // namespace migration_test
