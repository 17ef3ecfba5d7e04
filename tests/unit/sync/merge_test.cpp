// Merging a snapshot into another installation: the record rule, the settings row and the groups,
// the replay of the other side's deletions, and the one transaction around all of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "service/sync/sync_snapshot.hpp"
#include "service/sync/snapshot.hpp"
#include "support/sync_installation.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace sync_test {
namespace {

namespace models = entity::entities;
using service::sync::Snapshot;
using ::testing::ElementsAre;

// The shared reference instant, 2023-11-14T22:13:20Z. Tests place times a few seconds either side
// of it, so the order of two times decides a merge and the wall clock plays no part.
constexpr std::int64_t T = 1'700'000'000;

// Builds a session record. An empty updated leaves updated_at null, which the record rule treats
// as a case of its own. The creation time is fixed at T - 1000, so rows written from these records
// can be compared with each other.
models::session::Model node(const std::string& id, const std::string& name, std::optional<std::int64_t> updated,
                            std::string group = "g") {
  models::session::Model n;
  n.id = id;
  n.group_id = std::move(group);
  n.session_name = name;
  n.type = 1;
  n.created_at = utils::DateTime::from_unix_seconds(T - 1000);
  if (updated) n.updated_at = utils::DateTime::from_unix_seconds(*updated);
  return n;
}

// Unlike node(), a group gets an update time of T unless the caller passes an empty optional.
models::group::Model group(const std::string& id, const std::string& name, int type = 1,
                           std::optional<std::int64_t> updated = T) {
  models::group::Model g;
  g.id = id;
  g.name = name;
  g.type = static_cast<std::int16_t>(type);
  g.created_at = utils::DateTime::from_unix_seconds(T - 1000);
  if (updated) g.updated_at = utils::DateTime::from_unix_seconds(*updated);
  return g;
}

// The log row's own id is derived from type and id, so tombstone("session", "s", T) gets
// "remote-session-s". Entries for different entities therefore do not collide.
models::deletion_log::Model tombstone(const std::string& type, const std::string& id, std::int64_t at) {
  return {"remote-" + type + "-" + id, type, id, utils::DateTime::from_unix_seconds(at)};
}

// Carries the group that node() assigns by default, so imported sessions have a group to belong
// to. Optional lists such as telnet_session and deletion_log stay unset until a test assigns them.
Snapshot snapshot_with_group() {
  Snapshot s;
  s.plain.group.push_back(group("g", "默认"));
  return s;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be the same key that import() seals with, as the envelope is opened with the
    // installation's own key.
    b.set_sync_key("k");
    // Same id, name, type and update time as the group in snapshot_with_group(), so the group
    // leaves nothing to merge unless a test adds more.
    add_group(b, "g", "默认", 1, T);
  }

  // Seals the snapshot as another installation would and imports it into B through a file.
  utils::Result<void> import(const Snapshot& snapshot) {
    const std::string path = folder.str() + "/Norvik-windows-2024-01-01_00-00-00.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before import_sync_file reads it. The path never changes; a second import in the same
    // test truncates the file and writes it anew.
    std::ofstream(path) << service::sync::envelope_text(service::sync::seal(snapshot, "k", "2024-01-01 00:00:00"));
    return b.sync().import_sync_file(path, std::nullopt);
  }

  // Each row comes back as its columns joined by a bar, for example "later|remote". The ORDER BY
  // makes the lists comparable with ElementsAre, which checks order as well.
  std::vector<std::string> names() { return b.rows("SELECT id, session_name FROM session ORDER BY id"); }

  // gtest builds a new fixture object for each test, so every test starts from the state SetUp
  // leaves.
  Installation b;
  TempDir folder;
  utils::log::Capture capture;
};

// A record replaces a local row only when its update time is strictly later. A null local time
// loses even to T - 100, and a null record time loses to an existing T. Tombstones compare the
// same way: one at T stops a record at T or with no time, and lets T + 1 through.
TEST_F(MergeTest, NewerRecordsWinEqualTimesKeepAndTombstonesVetoUnchangedRecords) {
  add_ssh_session(b, "equal", "g", "local", std::nullopt, T);
  add_ssh_session(b, "later", "g", "local", std::nullopt, T);
  add_ssh_session(b, "earlier", "g", "local", std::nullopt, T);
  add_ssh_session(b, "null-local", "g", "local", std::nullopt, std::nullopt);
  add_ssh_session(b, "null-record", "g", "local", std::nullopt, T);
  add_tombstone(b, "session", "dead-same", T);
  add_tombstone(b, "session", "dead-later", T);
  add_tombstone(b, "session", "dead-null", T);

  Snapshot s = snapshot_with_group();
  // The id "twice" appears two times on purpose. The first record is inserted at T, the second
  // then meets that fresh row and wins with T + 5, so a duplicate within one snapshot follows the
  // same rule as a local row.
  s.secret.session = {node("equal", "remote", T),          node("later", "remote", T + 1),
                      node("earlier", "remote", T - 1),    node("null-local", "remote", T - 100),
                      node("null-record", "remote", {}),   node("dead-same", "remote", T),
                      node("dead-later", "remote", T + 1), node("dead-null", "remote", {}),
                      node("twice", "first", T),           node("twice", "second", T + 5)};
  ASSERT_TRUE(import(s));
  EXPECT_THAT(names(), ElementsAre("dead-later|remote", "earlier|local", "equal|local", "later|remote",
                                   "null-local|remote", "null-record|local", "twice|second"));
  // An overwrite carries the record's creation time too.
  EXPECT_EQ(b.scalar("SELECT created_at FROM session WHERE id = 'later'"),
            b.scalar("SELECT created_at FROM session WHERE id = 'twice'"));
  // A superset match, because the merge logs other lines to the same target.
  EXPECT_THAT(capture.messages(service::server_service::kServerServiceTarget, utils::log::Level::Info),
              ::testing::IsSupersetOf({"跳过已删除的会话: dead-same", "跳过已删除的会话: dead-null"}));
}

// 06:13:20 at +08:00 is 22:13:20Z on the day before, which is exactly T. The times must be
// compared as instants: as text, 2023-11-15 would look newer than 2023-11-14 and the remote name
// would win.
TEST_F(MergeTest, TheSameInstantUnderAnotherOffsetKeepsTheLocalRow) {
  add_ssh_session(b, "s", "g", "local", std::nullopt, T);
  // Parsed from JSON because node() builds its times from Unix seconds and so has no way to carry
  // an offset.
  auto record = utils::json::from_text<models::session::Model>(
      R"({"id":"s","group_id":"g","session_name":"remote","type":1,"icon":null,"order":null,"temp":null,)"
      R"("created_at":"2023-11-15T06:13:20+08:00","updated_at":"2023-11-15T06:13:20+08:00"})");
  ASSERT_TRUE(record) << record.error();
  Snapshot s = snapshot_with_group();
  s.secret.session = {*record};
  ASSERT_TRUE(import(s));
  EXPECT_THAT(names(), ElementsAre("s|local"));
}

// An unset list means the snapshot says nothing about that table, so its local rows must survive.
// The imported session gives the merge real work to do beside the untouched table.
TEST_F(MergeTest, AbsentListsLeaveTheirTablesAlone) {
  b.exec(
      "INSERT INTO telnet_session (id, session_id, ip, port, proxy_type, created_at) "
      "VALUES ('t1', 'x', 'h', 23, 0, '2024-01-01T00:00:00Z')");
  Snapshot s = snapshot_with_group();
  s.secret.session = {node("s", "n", T)};
  ASSERT_FALSE(s.secret.telnet_session);
  ASSERT_TRUE(import(s));
  EXPECT_EQ(b.scalar("SELECT count(*) FROM telnet_session"), "1");
}

TEST_F(MergeTest, SettingsRowKeepsItsIdAndTakesEverythingElse) {
  const std::string local_id = *b.scalar("SELECT id FROM config");
  auto local = entity::Select<models::config::Model>().one(b.database());
  // Two checks for two layers: the outer value says the query succeeded, the inner one that a row
  // exists. Both must hold before the double dereference below.
  ASSERT_TRUE(local && *local);
  // Starts as a copy of the local row, so only the three fields assigned below differ.
  models::config::Model remote = **local;
  remote.id = "remote-id";
  remote.sync_settings = Json{{"syncType", 2}, {"autoSyncEnabled", true}};
  // An instant in the year 2096, later than the local row's time, so the remote row cannot lose
  // for being old.
  remote.updated_at = utils::DateTime::from_unix_seconds(4'000'000'000);
  Snapshot s = snapshot_with_group();
  s.plain.config = remote;
  ASSERT_TRUE(import(s));
  EXPECT_EQ(b.scalar("SELECT id FROM config"), local_id);
  // Compared as stored text, so the order of the keys counts as well as their values.
  EXPECT_EQ(b.scalar("SELECT sync_settings FROM config"), R"({"syncType":2,"autoSyncEnabled":true})");

  // With no settings row the merge stops before any group, and nothing stays of it.
  b.exec("DELETE FROM config");
  s.plain.group.push_back(group("new", "新组"));
  // The snapshot still holds the remote settings row from the first import. What fails here is the
  // missing local row, not a missing remote one.
  auto failed = import(s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Config not found in DB");
  EXPECT_EQ(b.scalar("SELECT count(*) FROM \"group\" WHERE id = 'new'"), "0");
}

// A local group is a duplicate when a snapshot group has the same name and type under another id.
// L folds into R and L7 into R7, while L-env stays because its type is 3 and not 1. V is refused
// by the tombstone at T + 10, so "vetoed-dup" has nothing to fold into and stays too.
TEST_F(MergeTest, LocalDuplicateGroupsFoldIntoTheSnapshotsGroup) {
  add_group(b, "L", "prod", 1);
  add_ssh_session(b, "s1", "L", "web");
  add_group(b, "L-env", "prod", 3);
  add_group(b, "L7", "odd", 7);
  add_group(b, "vetoed-dup", "gone", 1);
  add_tombstone(b, "group", "V", T + 10);

  Snapshot s = snapshot_with_group();
  s.plain.group = {group("g", "默认"), group("R", "prod"), group("R7", "odd", 7), group("V", "gone", 1, T)};
  ASSERT_TRUE(import(s));
  EXPECT_THAT(b.rows("SELECT id, name, type FROM \"group\" ORDER BY id"),
              ElementsAre("L-env|prod|3", "R|prod|1", "R7|odd|7", "g|默认|1", "vetoed-dup|gone|1"));
  // Folding moves the sessions before the duplicate goes; otherwise s1 would point at the vanished
  // L.
  EXPECT_EQ(b.scalar("SELECT group_id FROM session WHERE id = 's1'"), "R");
  auto info = capture.messages(service::server_service::kServerServiceTarget, utils::log::Level::Info);
  // Logged once per fold: L into R, and L7 into R7.
  EXPECT_EQ(std::count(info.begin(), info.end(), "合并重复Group"), 2);
  EXPECT_THAT(info, ::testing::Contains("跳过已删除的组: V"));
}

// A local group whose id is itself in the snapshot is no duplicate, even if another snapshot group
// shares its name and type. Without that rule, merging A would fold B away, and merging B would
// then do the same to A.
TEST_F(MergeTest, TwoSameNamedSnapshotGroupsNeverFoldEachOther) {
  add_group(b, "A", "prod", 1);
  add_group(b, "B", "prod", 1);
  add_ssh_session(b, "a1", "A", "a");
  add_ssh_session(b, "b1", "B", "b");
  Snapshot s = snapshot_with_group();
  s.plain.group = {group("g", "默认"), group("A", "prod"), group("B", "prod")};
  s.secret.session = {node("a1", "a", T, "A"), node("b1", "b", T, "B")};
  ASSERT_TRUE(import(s));
  // The join drops sessions whose group is gone, so two result rows prove that both groups
  // survived as well.
  EXPECT_THAT(b.rows("SELECT s.id, s.group_id FROM session s JOIN \"group\" g ON g.id = s.group_id ORDER BY s.id"),
              ElementsAre("a1|A", "b1|B"));
}

// Each tombstone type leads to the table it names, and both "credential" and "login_credentials"
// lead to login_credentials, which c1 and c2 check separately. Session "cascade" has no tombstone
// of its own: it goes because its group gx is deleted.
TEST_F(MergeTest, RemoteDeletionsReplayEveryKnownType) {
  add_ssh_session(b, "s", "g", "n");
  add_forward(b, "f", "s");
  add_ssh_session(b, "cascade", "gx", "in-group");
  add_group(b, "gx", "doomed", 1);
  b.exec(R"(
    INSERT INTO login_credentials (id, name, username, auth_type, created_at) VALUES
      ('c1', 'n', 'u', 1, '2024-01-01T00:00:00Z'), ('c2', 'n', 'u', 1, '2024-01-01T00:00:00Z');
    INSERT INTO shortcut_cmd (id, name, cmd, created_at) VALUES ('sc', 'n', 'ls', '2024-01-01T00:00:00Z');
    INSERT INTO env_var (id, group_id, var_name, created_at) VALUES ('e', 'g', 'X', '2024-01-01T00:00:00Z');
    INSERT INTO file_favorites (id, session_id, path, created_at) VALUES ('ff', 's', '/', '2024-01-01T00:00:00Z');
  )");
  Snapshot s = snapshot_with_group();
  s.plain.deletion_log = std::vector{tombstone("port_forwarding", "f", T),
                                     tombstone("credential", "c1", T),
                                     tombstone("login_credentials", "c2", T),
                                     tombstone("shortcut_cmd", "sc", T),
                                     tombstone("env_var", "e", T),
                                     tombstone("file_favorites", "ff", T),
                                     tombstone("group", "gx", T),
                                     tombstone("ssh_session", "ssh-s", T),
                                     tombstone("session", "s", T),
                                     tombstone("session", "never-here", T)};
  ASSERT_TRUE(import(s));
  for (const char* table :
       {"port_forwarding", "login_credentials", "shortcut_cmd", "env_var", "file_favorites", "ssh_session"})
    EXPECT_EQ(b.scalar(std::string("SELECT count(*) FROM ") + table), "0") << table;
  EXPECT_THAT(b.rows("SELECT id FROM session"), ::testing::IsEmpty());
  EXPECT_THAT(b.rows("SELECT id FROM \"group\""), ElementsAre("g"));
  EXPECT_THAT(capture.messages("Norvik::service::deletion_log_service", utils::log::Level::Debug),
              ::testing::Contains("实体不存在，无需删除: type=session, id=never-here"));
  // The entry for "never-here" finds no row, yet counts as processed and not as skipped, hence 10
  // and 0.
  EXPECT_THAT(capture.messages(service::server_service::kServerServiceTarget, utils::log::Level::Info),
              ::testing::IsSupersetOf({"开始同步删除日志，数量: 10", "删除日志同步完成 - 新处理: 10, 跳过: 0"}));
}

// Two separate reasons to skip. "kept" is already in the local log, and that entry counts although
// it is 50 seconds older than the remote one. "back" was written by this same import with T + 10,
// later than its tombstone at T, so replaying the deletion would undo the merge.
TEST_F(MergeTest, ReplaySkipsWhatTheLocalLogHoldsAndWhatTheSnapshotBroughtBack) {
  add_ssh_session(b, "kept", "g", "n");
  add_tombstone(b, "session", "kept", T - 50);
  Snapshot s = snapshot_with_group();
  // Deleted on the sender at T, then changed again elsewhere and brought back at T + 10.
  s.secret.session = {node("back", "n", T + 10)};
  s.plain.deletion_log = std::vector{tombstone("session", "kept", T), tombstone("session", "back", T)};
  ASSERT_TRUE(import(s));
  EXPECT_THAT(b.rows("SELECT id FROM session ORDER BY id"), ElementsAre("back", "kept"));
  EXPECT_THAT(capture.messages(service::server_service::kServerServiceTarget, utils::log::Level::Info),
              ::testing::Contains("删除日志同步完成 - 新处理: 0, 跳过: 2"));
}

// Both cases fail only after some writes have succeeded, so an unchanged dump proves a rollback
// and not merely an early refusal.
TEST_F(MergeTest, AFailureAnywhereLeavesTheDatabaseAsItWas) {
  add_ssh_session(b, "s", "g", "n");
  const std::string before = b.dump();
  struct Case {
    const char* name;
    Snapshot snapshot;
    std::string message;
  };
  Snapshot unsupported = snapshot_with_group();
  unsupported.secret.session = {node("new", "n", T)};
  // Types match exactly, including case. The first entry is valid and deletes s, then "Session"
  // stops the replay, so the error names it and not the entry with the trailing space.
  unsupported.plain.deletion_log =
      std::vector{tombstone("session", "s", T), tombstone("Session", "x", T), tombstone("session ", "y", T)};
  Snapshot null_group = snapshot_with_group();
  null_group.secret.session = {node("ok", "n", T)};
  null_group.secret.session.push_back(node("bad", "n", T));
  // The model can hold a null group although the table refuses it, so the error comes from the
  // database itself, after "ok" has been inserted.
  null_group.secret.session.back().group_id.reset();
  for (auto& c : {Case{"unsupported type", unsupported, "不支持的实体类型: Session"},
                  Case{"null group", null_group, "NOT NULL constraint failed: session.group_id"}}) {
    // Clears what earlier steps raised, so the check below sees only events of this import.
    b.clear_events();
    auto result = import(c.snapshot);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(b.dump(), before) << c.name;
    EXPECT_TRUE(b.events().empty()) << c.name;
  }
}

TEST_F(MergeTest, ATriggerRefusingTheThirdSessionRollsEverythingBack) {
  // Inserting a and b sees counts of 0 and 1 and passes; c sees 2 and is refused. ABORT undoes
  // only the failing statement and leaves the transaction open, so removing a, b and the group
  // "extra" is left to the merge's own rollback.
  b.exec(R"(CREATE TRIGGER refuse_third BEFORE INSERT ON session
            WHEN (SELECT count(*) FROM session) >= 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
  const std::string before = b.dump();
  Snapshot s = snapshot_with_group();
  s.plain.group.push_back(group("extra", "extra"));
  s.secret.session = {node("a", "n", T), node("b", "n", T), node("c", "n", T)};
  auto result = import(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "refused");
  EXPECT_EQ(b.dump(), before);
  EXPECT_TRUE(b.events().empty());
}

// The session "new" arrives in the same import, so forwards have to be checked after the sessions
// are in. A forward without a session is skipped with a log line and does not fail the import.
TEST_F(MergeTest, ForwardsMergeWithTheirNewSessionAndWithoutOneAreSkipped) {
  Snapshot s = snapshot_with_group();
  s.secret.session = {node("new", "n", T)};
  models::port_forwarding::Model forward;
  forward.id = "f-new";
  forward.session_id = "new";
  forward.created_at = utils::DateTime::from_unix_seconds(T);
  // A copy that differs only in its id and session, so the missing session is the only possible
  // reason for skipping it.
  auto orphan = forward;
  orphan.id = "f-orphan";
  orphan.session_id = "temporary-or-gone";
  s.secret.port_forwarding = std::vector{forward, orphan};
  ASSERT_TRUE(import(s));
  EXPECT_THAT(b.rows("SELECT id, session_id FROM port_forwarding"), ElementsAre("f-new|new"));
  EXPECT_THAT(capture.messages(service::server_service::kServerServiceTarget, utils::log::Level::Info),
              ::testing::Contains("跳过缺少会话的端口转发: f-orphan"));
  // One import, one reload.
  auto events = b.events();
  // Nothing cleared the events beforehand, so this also requires that SetUp raised none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "update-data");
  EXPECT_TRUE(events[0].payload.is_null());
}

}  // namespace
}  // namespace sync_test
