/*
 * Covers the life of session nodes: adding, finding, moving between groups and deleting, with the
 * effect on groups, on the rows of each session kind and on the deletion log. The commands do the
 * work and raw SQL seeds or inspects the tables around them. SessionNodes holds the shared
 * helpers; SessionDeletion and FailingDeletionLog derive from it, the latter with a trigger that
 * makes log inserts fail so that rollback can be seen. The closing tests cover concurrent saves,
 * commands without a database and the masking of secrets in debug text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"

namespace sessions_test {
namespace {

using ::testing::ElementsAre;

class SessionNodes : public SessionsTest {
 protected:
  // Returns the generated id. The form is passed as raw text, so both the object and the array
  // form can be used.
  std::string add(const std::string& dto) { return ok("session_add", R"({"sessionDto":)" + dto + "}").get<std::string>(); }
  // Gives nullopt when the stored group_id is NULL, so callers that dereference it rely on the
  // session having a group.
  Cell group_of(const std::string& id) { return scalar(R"(SELECT "group_id" FROM "session" WHERE "id" = )" + q(id)); }
  // Sorted by rowid, so expectations also fix the order in which entries were written.
  Rows log_entries() { return rows(R"(SELECT "entity_type","entity_id" FROM "deletion_log" ORDER BY rowid)"); }
};

TEST_F(SessionNodes, AddStoresExplicitNullsAndReusesTheSessionGroup) {
  const int before = notifications();
  // No optional field is given, and type 99 is stored as it is.
  const std::string first = add(R"({"sessionName":"a","groupName":"G","type":99})");
  EXPECT_EQ(first.size(), 36u);
  EXPECT_GT(notifications(), before);
  const std::string second = add(R"({"sessionName":"b","groupName":"G","type":0,"order":-5,"icon":"i","temp":true})");
  EXPECT_EQ(group_of(first), group_of(second));
  // Absent optionals are stored as NULL, not as 0 or an empty string, and a new row has no
  // updated_at.
  EXPECT_EQ(rows(R"(SELECT "type","order","icon","temp","updated_at" FROM "session" WHERE "id" = )" + q(first)),
            (Rows{{"99", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(rows(R"(SELECT "order","icon","temp" FROM "session" WHERE "id" = )" + q(second)), (Rows{{"-5", "i", "1"}}));
  // A single row means the second add reused the group. Groups made this way get type 1.
  EXPECT_EQ(rows(R"(SELECT "name","type","updated_at" FROM "group")"), (Rows{{"G", "1", std::nullopt}}));
}

TEST_F(SessionNodes, AGroupNameOfAnotherKindMakesASessionGroup) {
  // Same name but type 3, so a lookup by name alone would wrongly attach the session to this
  // group.
  sql(group_row("env1", "Prod", 3));
  const std::string id = add(R"({"sessionName":"a","groupName":"Prod","type":0})");
  EXPECT_NE(group_of(id), Cell("env1"));
  EXPECT_EQ(scalar(R"(SELECT "type" FROM "group" WHERE "id" = )" + q(*group_of(id))), Cell("1"));
}

TEST_F(SessionNodes, FindGivesTheNodeWithItsGroupName) {
  const std::string id = add(R"({"sessionName":"a","groupName":"G","type":0,"order":3,"icon":"x"})");
  // Compared as text, so the order of the keys counts too. temp is not part of the answer.
  EXPECT_EQ(text(ok("session_find", R"({"id":")" + id + R"("})")),
            R"({"sessionId":")" + id + R"(","sessionName":"a","type":0,"groupName":"G","order":3,"icon":"x"})");
  // Removes the group behind the session's back: the node must still be found, with a null group
  // name.
  sql(R"(DELETE FROM "group")");
  EXPECT_TRUE(ok("session_find", R"({"id":")" + id + R"("})")["groupName"].is_null());
  EXPECT_TRUE(ok("session_find", R"({"id":"unknown"})").is_null());
}

TEST_F(SessionNodes, MovingTheLastNodeOutDeletesTheGroupAndLogsIt) {
  const std::string only = add(R"({"sessionName":"a","groupName":"A","type":0})");
  // Read before the move, because afterwards the session points to B and the old id could no
  // longer be looked up through it.
  const std::string group_a = *group_of(only);
  const int before = notifications();
  EXPECT_TRUE(ok("session_upd", R"({"id":")" + only + R"(","sessionDto":{"sessionName":"a","groupName":"B","type":0}})").is_null());
  EXPECT_GT(notifications(), before);
  EXPECT_EQ(scalar(R"(SELECT COUNT(*) FROM "group" WHERE "id" = )" + q(group_a)), Cell("0"));
  // The one entry is for the emptied group. Creating B and moving the session are not deletions
  // and log nothing.
  EXPECT_EQ(log_entries(), (Rows{{"group", group_a}}));
}

TEST_F(SessionNodes, MovingOutOfAGroupThatKeepsNodesOrStayingPutDeletesNothing) {
  const std::string one = add(R"({"sessionName":"a","groupName":"A","type":0})");
  // This second node keeps group A alive when the first one leaves.
  add(R"({"sessionName":"b","groupName":"A","type":0})");
  ok("session_upd", R"({"id":")" + one + R"(","sessionDto":{"sessionName":"a","groupName":"B","type":0}})");
  // Saves again under the same group name. The node is alone in B, so treating this as a move
  // would delete B.
  ok("session_upd", R"({"id":")" + one + R"(","sessionDto":{"sessionName":"a2","groupName":"B","type":0}})");
  EXPECT_EQ(count("group"), 2);
  EXPECT_EQ(count("deletion_log"), 0);
}

TEST_F(SessionNodes, UpdateKeepsTempAndCreatedAndClearsAbsentOptionals) {
  // temp starts as false and the update sends true; the stored 0 must survive. order and icon are
  // set so that leaving them out of the update can be seen to clear them.
  const std::string id = add(R"({"sessionName":"a","groupName":"A","type":0,"order":4,"icon":"i","temp":false})");
  const Cell created = scalar(R"(SELECT "created_at" FROM "session" WHERE "id" = )" + q(id));
  ok("session_upd", R"({"id":")" + id + R"(","sessionDto":{"sessionName":"n","groupName":"A","type":5,"temp":true}})");
  const Rows after = rows(R"(SELECT "session_name","type","order","icon","temp","created_at","updated_at" FROM "session")");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], "n");
  EXPECT_EQ(after[0][1], "5");
  EXPECT_EQ(after[0][2], std::nullopt);
  EXPECT_EQ(after[0][3], std::nullopt);
  EXPECT_EQ(after[0][4], "0");
  EXPECT_EQ(after[0][5], created);
  EXPECT_TRUE(after[0][6].has_value());
}

TEST_F(SessionNodes, UpdatingAnUnknownNodeFailsAndLeavesNoNewGroup) {
  EXPECT_EQ(err("session_upd", R"({"id":"nope","sessionDto":{"sessionName":"a","groupName":"Fresh","type":0}})"),
            "None of the records are updated");
  // The form names a group that does not exist yet. The failed update must not leave it behind.
  EXPECT_EQ(count("group"), 0);
}

TEST_F(SessionNodes, RefusesBadFormsBeforeWriting) {
  struct Case {
    std::string command;
    std::string args;
    std::string text;
  };
  const std::string prefix = "invalid args `sessionDto` for command `session_add`: ";
  // 40000 is above the 16-bit maximum of 32767. The array form needs six elements, so five and
  // seven are both refused, with different texts. The last case lacks the id itself, so its
  // message names another argument and does not use the shared prefix.
  const std::vector<Case> cases = {
      {"session_add", R"({"sessionDto":{"sessionName":"a","type":0}})", prefix + "missing field `groupName`"},
      {"session_add", R"({"sessionDto":{"sessionName":"a","groupName":"g","type":40000}})",
       prefix + "invalid value: integer `40000`, expected i16"},
      {"session_add", R"({"sessionDto":{"sessionName":"a","groupName":"g","type":"1"}})",
       prefix + "invalid type: string \"1\", expected i16"},
      {"session_add", R"({"sessionDto":{"sessionName":1,"groupName":"g","type":0}})",
       prefix + "invalid type: integer `1`, expected a string"},
      {"session_add", R"({"sessionDto":["a","g",0,null,null]})",
       prefix + "invalid length 5, expected struct SessionDto with 6 elements"},
      {"session_add", R"({"sessionDto":["a","g",0,null,null,null,1]})",
       prefix + "invalid length 7, expected fewer elements in array"},
      {"session_add", R"({"sessionDto":{"sessionName":"a","sessionName":"b","groupName":"g","type":0}})",
       prefix + "duplicate field `sessionName`"},
      {"session_upd", R"({"sessionDto":{"sessionName":"a","groupName":"g","type":0}})",
       "invalid args `id` for command `session_upd`: command session_upd missing required key id"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.text) << c.args;
  // Checked before the valid adds below, which do write rows.
  EXPECT_EQ(count("session"), 0);
  // null for an optional is none; the six-element array form reads like the object.
  const std::string id = add(R"(["a","g",0,null,null,null])");
  EXPECT_EQ(scalar(R"(SELECT "temp" FROM "session" WHERE "id" = )" + q(id)), std::nullopt);
  add(R"({"sessionName":"b","groupName":"g","type":0,"temp":null})");
}

// ---- deletion ----

class SessionDeletion : public SessionNodes {};

TEST_F(SessionDeletion, TheLastSessionTakesItsGroupAlongLoggedBeforeItself) {
  // A holds one session and B holds two, so deleting s1 empties its group while deleting s2 does
  // not. Both s1 and s2 have an SSH row and a forwarding rule, so a delete that reached too far
  // would show.
  sql(group_row("A", "A", 1) + group_row("B", "B", 1) + session_row({"s1", "A", "one"}) +
      session_row({"s2", "B", "two"}) + session_row({"s3", "B", "three"}) + ssh_row("r1", "s1", "h", 22) +
      ssh_row("r2", "s2", "h", 22) +
      R"(INSERT INTO "port_forwarding" ("id","session_id","forward_type","status") VALUES ('pf1','s1',0,0),('pf2','s2',0,0);)"
      R"(INSERT INTO "file_favorites" ("id","session_id","path","created_at") VALUES ('f1','s1','/tmp','2025-01-01T00:00:00+00:00');)");
  const int before = notifications();
  EXPECT_TRUE(ok("session_delete", R"({"id":"s1"})").is_null());
  EXPECT_GT(notifications(), before);
  // The group's entry comes first and the session's second.
  EXPECT_EQ(log_entries(), (Rows{{"group", "A"}, {"session", "s1"}}));
  EXPECT_EQ(rows(R"(SELECT "id" FROM "group")"), (Rows{{"B"}}));
  EXPECT_EQ(rows(R"(SELECT "id" FROM "ssh_session")"), (Rows{{"r2"}}));
  // The schema's cascade takes the forwarding rules; favourites stay.
  EXPECT_EQ(rows(R"(SELECT "id" FROM "port_forwarding")"), (Rows{{"pf2"}}));
  EXPECT_EQ(count("file_favorites"), 1);

  // s3 is still in B, so just the session is logged and the group stays.
  ok("session_delete", R"({"id":"s2"})");
  EXPECT_EQ(log_entries(), (Rows{{"group", "A"}, {"session", "s1"}, {"session", "s2"}}));
  EXPECT_EQ(count("group"), 1);
}

TEST_F(SessionDeletion, AGroupIdNamingNoRowStillGetsItsEntry) {
  // The session names a group without a row. It is the last one in "ghost", so the group id is
  // logged as if a group had gone.
  sql(session_row({"s1", "ghost", "one", 4}) + telnet_row("t1", "s1", "h", 23));
  ok("session_delete", R"({"id":"s1"})");
  EXPECT_EQ(log_entries(), (Rows{{"group", "ghost"}, {"session", "s1"}}));
  EXPECT_EQ(count("telnet_session"), 0);
}

// A session outside every group (group_id NULL, as older stores hold them): it goes with its row
// and its entry, and no group is touched.
TEST_F(SessionDeletion, ASessionWithoutAGroupIsDeletedAndNoGroupTouched) {
  // The column is NOT NULL in this schema; a store written before it was (or by hand) holds such
  // rows, so the constraint is taken off the table here.
  const std::string version = scalar("PRAGMA schema_version").value_or("0");
  // With writable_schema on, the table's stored definition can be edited as text. The replace
  // works only if the fragment matches exactly; otherwise it changes nothing. Raising
  // schema_version by one makes SQLite read the definition again instead of using the parsed copy,
  // which would still enforce NOT NULL.
  sql(R"(PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '"group_id" varchar NOT NULL', '"group_id" varchar') WHERE name = 'session';)"
      "PRAGMA schema_version = " + std::to_string(std::stoi(version) + 1) + "; PRAGMA writable_schema = OFF");
  // SessionRow cannot express a NULL group, so s1 is inserted with an empty one and then updated.
  sql(group_row("A", "A", 1) + session_row({"s2", "A", "two"}) + session_row({"s1", "", "one"}) +
      ssh_row("r1", "s1", "h", 22) + R"(UPDATE "session" SET "group_id" = NULL WHERE "id" = 's1';)");
  // Confirms that the schema edit took effect; without a NULL here the rest of the test would
  // prove nothing.
  ASSERT_EQ(group_of("s1"), std::nullopt);
  EXPECT_TRUE(ok("session_delete", R"({"id":"s1"})").is_null());
  EXPECT_EQ(rows(R"(SELECT "id" FROM "session")"), (Rows{{"s2"}}));
  EXPECT_EQ(count("ssh_session"), 0);
  EXPECT_EQ(log_entries(), (Rows{{"session", "s1"}}));
  EXPECT_EQ(rows(R"(SELECT "id" FROM "group")"), (Rows{{"A"}}));
}

// Each kind's row goes with its node, whichever way the node is deleted; rows of other nodes stay.
struct KindRows {
  // The table name is pasted into SQL between double quotes, so it must be a plain table name.
  const char* table;
  // A plain function pointer: helpers with two parameters fit directly, and lambdas without
  // captures convert to it.
  std::string (*row)(const std::string& id, const std::string& session_id);
};

// ssh_row and telnet_row take an address and a port as well, so lambdas fill those in. A new
// session kind needs a line here to be covered by the test below.
const KindRows kKinds[] = {
    {"ssh_session", [](const std::string& id, const std::string& s) { return ssh_row(id, s, "h", 22); }},
    {"telnet_session", [](const std::string& id, const std::string& s) { return telnet_row(id, s, "h", 23); }},
    {"docker_session", docker_row},
    {"rdp_session", rdp_row},
    {"local_shell_session", local_shell_row},
};

TEST_F(SessionDeletion, EveryKindsRowGoesWithItsNode) {
  for (const KindRows& kind : kKinds) {
    SCOPED_TRACE(kind.table);
    const std::string table = kind.table;
    // The kinds share one database, so each round first clears what the last one left, including
    // the log. s1 and s2 go into A, s3 and s4 into B, each with one row of the kind under test.
    sql(R"(DELETE FROM "deletion_log"; DELETE FROM "session"; DELETE FROM "group"; DELETE FROM ")" + table + "\";" +
        group_row("A", "A", 1) + group_row("B", "B", 1) + session_row({"s1", "A", "one"}) +
        session_row({"s2", "A", "two"}) + session_row({"s3", "B", "three"}) + session_row({"s4", "B", "four"}) +
        kind.row("k1", "s1") + kind.row("k2", "s2") + kind.row("k3", "s3") + kind.row("k4", "s4"));
    const std::string ids = R"(SELECT "id" FROM ")" + table + R"(" ORDER BY "id")";

    // Way one, deleting the session: k1 goes, and A stays because s2 is still in it.
    EXPECT_TRUE(ok("session_delete", R"({"id":"s1"})").is_null());
    EXPECT_EQ(rows(ids), (Rows{{"k2"}, {"k3"}, {"k4"}}));
    // Way two, deleting the group: s3 and s4 go with B, and so do k3 and k4.
    EXPECT_TRUE(ok("group_del", R"({"id":"B"})").is_null());
    EXPECT_EQ(rows(ids), (Rows{{"k2"}}));
    // Moving the last node out of a group deletes the group with what is left in it.
    EXPECT_TRUE(ok("session_upd", R"({"id":"s2","sessionDto":{"sessionName":"two","groupName":"C","type":0}})").is_null());
    // The moved session keeps its own row, although its old group has just been deleted.
    EXPECT_EQ(rows(ids), (Rows{{"k2"}}));
    // The id of C is generated, so it has to be read while s2 still points to it.
    const std::string group_c = group_of("s2").value_or("");
    EXPECT_TRUE(ok("session_delete", R"({"id":"s2"})").is_null());
    EXPECT_EQ(count(table), 0);
    // The log of the whole round: s1 alone, since A kept s2; B, without entries for s3 and s4; A,
    // emptied by the move; then C and s2, as s2 was the last session in C.
    EXPECT_EQ(log_entries(), (Rows{{"session", "s1"}, {"group", "B"}, {"group", "A"}, {"group", group_c}, {"session", "s2"}}));
  }
}

TEST_F(SessionDeletion, AnUnknownSessionChangesNothing) {
  sql(group_row("A", "A", 1) + session_row({"s1", "A", "one"}));
  // Unlike group_del and login_credentials_del, which accept unknown ids, this command fails and
  // logs nothing.
  EXPECT_EQ(err("session_delete", R"({"id":"nope"})"), "会话不存在");
  EXPECT_EQ(count("session"), 1);
  EXPECT_EQ(count("deletion_log"), 0);
}

TEST_F(SessionDeletion, GroupDelRemovesItsSessionsAndWritesOneEntry) {
  // Three sessions of different types in A, one of them without a row of its kind, and one in B
  // that must be left alone.
  sql(group_row("A", "A", 1) + group_row("B", "B", 1) + session_row({"s1", "A", "one"}) +
      session_row({"s2", "A", "two", 4}) + session_row({"s3", "A", "three", 3}) + session_row({"s4", "B", "four"}) +
      ssh_row("r1", "s1", "h", 22) + ssh_row("r4", "s4", "h", 22) + telnet_row("t2", "s2", "h", 23));
  EXPECT_TRUE(ok("group_del", R"({"id":"A"})").is_null());
  // The group's entry stands for its sessions, which get none of their own.
  EXPECT_EQ(log_entries(), (Rows{{"group", "A"}}));
  EXPECT_EQ(rows(R"(SELECT "id" FROM "session")"), (Rows{{"s4"}}));
  EXPECT_EQ(rows(R"(SELECT "id" FROM "ssh_session")"), (Rows{{"r4"}}));
  EXPECT_EQ(count("telnet_session"), 0);

  // An id that names no group succeeds and is logged all the same.
  EXPECT_TRUE(ok("group_del", R"({"id":"unknown"})").is_null());
  EXPECT_EQ(log_entries(), (Rows{{"group", "A"}, {"group", "unknown"}}));
}

// A trigger makes every deletion-log insert fail: each delete must then leave everything in place.
class FailingDeletionLog : public SessionNodes {
 protected:
  // Uses a connection of its own and closes it again. The trigger is not a temporary one, so it is
  // stored in the file and applies to the other connections that open it.
  void prepare_file(const std::string& path) override {
    auto connection = utils::sqlite::Connection::open(path);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection
                    ->exec(R"(CREATE TRIGGER "no_log" BEFORE INSERT ON "deletion_log" BEGIN SELECT RAISE(ABORT, 'x'); END)")
                    .has_value());
    ASSERT_TRUE(connection->close().has_value());
  }
};

TEST_F(FailingDeletionLog, EveryDeleteRollsBackWhole) {
  // Gives each of the three commands something to delete: a group with one session, its SSH row
  // and rule, and a credential that the SSH row uses.
  sql(group_row("A", "A", 1) + session_row({"s1", "A", "one"}) + ssh_row("r1", "s1", "h", 22) +
      R"(INSERT INTO "port_forwarding" ("id","session_id","forward_type","status") VALUES ('pf1','s1',0,0);)"
      R"(INSERT INTO "login_credentials" ("id","name","username","auth_type","created_at") VALUES ('c1','n','u',0,'2025-01-01T00:00:00+00:00');)"
      R"(UPDATE "ssh_session" SET "login_credentials_id" = 'c1';)");
  // One row of counts plus the credential link. The link is included because a detach that was not
  // undone would leave all the counts the same.
  const std::string snapshot_sql =
      R"(SELECT (SELECT COUNT(*) FROM "group"), (SELECT COUNT(*) FROM "session"), (SELECT COUNT(*) FROM "ssh_session"),)"
      R"( (SELECT COUNT(*) FROM "port_forwarding"), (SELECT COUNT(*) FROM "login_credentials"),)"
      R"( (SELECT "login_credentials_id" FROM "ssh_session"))";
  const Rows before = rows(snapshot_sql);
  const int notified = notifications();
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"session_delete", R"({"id":"s1"})"}, {"group_del", R"({"id":"A"})"}, {"login_credentials_del", R"({"id":"c1"})"}}) {
    EXPECT_EQ(err(command, args), "创建删除日志失败") << command;
    // Compared after each command, so an incomplete rollback is pinned to the command that caused
    // it and does not spoil the next one.
    EXPECT_EQ(rows(snapshot_sql), before) << command;
  }
  // Rolled-back work must not be announced.
  EXPECT_EQ(notifications(), notified);
}

TEST_F(FailingDeletionLog, AMoveThatEmptiesAGroupRollsBackToo) {
  // The move would create B, change the session and delete A. As the log entry for A fails, all
  // three must be undone.
  sql(group_row("A", "A", 1) + session_row({"s1", "A", "one"}));
  EXPECT_EQ(err("session_upd", R"({"id":"s1","sessionDto":{"sessionName":"x","groupName":"B","type":0}})"),
            "创建删除日志失败");
  EXPECT_EQ(rows(R"(SELECT "id","name" FROM "group")"), (Rows{{"A", "A"}}));
  EXPECT_EQ(rows(R"(SELECT "session_name","group_id" FROM "session")"), (Rows{{"one", "A"}}));
}

}  // namespace
}  // namespace sessions_test

#include <thread>

#include "service/session/login_credentials_service_dto.hpp"
#include "service/db/database.hpp"
#include "service/session/ssh_session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace sessions_test {
namespace {

TEST_F(SessionNodes, ConcurrentSavesNamingOneNewGroupCreateItOnce) {
  std::vector<std::thread> savers;
  std::atomic<int> saved{0};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference.
    savers.emplace_back([&, i] {
      auto answer = norvik_test::call(dispatcher(), "session_add",
                                      R"({"sessionDto":{"sessionName":"n)" + std::to_string(i) +
                                          R"(","groupName":"Same","type":0}})");
      // Threads count successes in an atomic, and the expectations run on the main thread after
      // the joins.
      if (answer && answer->resolved()) saved.fetch_add(1);
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(saved.load(), 8);
  // Eight saves look for the same missing group at about the same time. If looking it up and
  // creating it could interleave, there would be more than one row, or sessions with different
  // group ids.
  EXPECT_EQ(count("group"), 1);
  EXPECT_EQ(scalar(R"(SELECT COUNT(DISTINCT "group_id") FROM "session")"), Cell("1"));
}

TEST_F(SessionNodes, BeforeStartUpHasSetTheDatabaseEveryCommandSaysSo) {
  (void)service::close_db();
  // Returns the service to the state before start-up, so the commands have no database to ask for.
  service::reset_db_for_tests();
  // One or more commands from each area: sessions, groups, SSH and credentials. The arguments are
  // well formed, so the missing database is the reason for the error.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"session_list", R"({"dto":{}})"},
           {"session_add", R"({"sessionDto":{"sessionName":"a","groupName":"g","type":0}})"},
           {"group_del", R"({"id":"g"})"},
           {"ssh_change_pwd", R"({"sessionId":"s","pwd":"p"})"},
           {"login_credentials_list", "{}"}}) {
    EXPECT_EQ(err(command, args), "数据库未初始化") << command;
  }
}

TEST(SessionDebugForms, MaskEverySecret) {
  // Needs no database, hence TEST without a fixture. The secrets are all different, so a failure
  // names the field that leaked, and one of them sits inside the nested proxy settings.
  auto dto = utils::json::from_text<service::SshSessionDto>(
      R"({"sessionName":"s","groupName":"g","ip":"h","port":22,"x11":false,"agentForward":false,
          "monitorEnabled":true,"initShellEnabled":true,"authType":0,"type":0,"username":"root",
          "pwd":"pwd-secret","privateKey":"key-secret",
          "proxyType":{"type":"socket","host":"p","port":1080,"auth":{"username":"u","password":"proxy-secret"}}})");
  ASSERT_TRUE(dto.has_value()) << dto.error();
  auto credential = utils::json::from_text<service::LoginCredentialsDto>(
      R"({"name":"n","username":"u","authType":0,"pwd":"cred-secret","privateKey":"cred-key"})");
  ASSERT_TRUE(credential.has_value()) << credential.error();
  // Filled in directly, not read from JSON, with a proxy of another kind, so the HTTP form is
  // checked as well as the socket one.
  service::SshSessionVO vo;
  vo.pwd = "vo-secret";
  vo.private_key = "vo-key";
  vo.proxy_type = module::ProxyHttp{"p", 1, module::ProxyAuth{"u", "vo-proxy-secret"}};
  // The three forms are joined so that one search per secret covers them all.
  const std::string shown = utils::json::debug_string(*dto) + utils::json::debug_string(*credential) +
                            utils::json::debug_string(vo);
  for (const char* secret : {"pwd-secret", "key-secret", "proxy-secret", "cred-secret", "cred-key", "vo-secret",
                             "vo-key", "vo-proxy-secret"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
  }
  // Without these two checks an empty string would pass. The user name must stay readable, and a
  // masked password still shows that a value is present.
  EXPECT_NE(shown.find("username: Some(\"root\")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("pwd: Some(***)"), std::string::npos) << shown;
}

}  // namespace
}  // namespace sessions_test
