#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"

namespace sessions_test {
namespace {

class SessionTree : public SessionsTest {
 protected:
  Json tree(int type) { return ok("session_tree", R"({"type":)" + std::to_string(type) + "}"); }
};

TEST_F(SessionTree, NoSessionGroupGivesAnEmptyTree) {
  sql(group_row("e", "env", 3) + group_row("s", "cmds", 2));
  EXPECT_EQ(tree(-1), Json::array());
}

TEST_F(SessionTree, GroupsInStorageOrderWithTheirSessions) {
  sql(group_row("g2", "Second", 1) + group_row("env", "Env", 3) + group_row("g1", "First", 1) +
      group_row("empty", "Empty", 1) + session_row({"s1", "g1", "one"}) + session_row({"s2", "g2", "two", 0, "NULL", "1"}) +
      session_row({"s3", "g1", "three"}) + session_row({"e1", "env", "in-env"}) + session_row({"lost", "gone", "lost"}) +
      ssh_row("r1", "s1", "10.0.0.5", 22) + ssh_row("r2", "s2", "::1", 2222) + ssh_row("r3", "s3", "h", 1) +
      ssh_row("r3b", "s3", "second-row", 9) + ssh_row("re", "e1", "h", 22) + ssh_row("rl", "lost", "h", 22));
  EXPECT_EQ(text(tree(-1)),
            R"([{"id":"g2","pid":"0","name":"Second","sessionType":-1,"latency":null,"address":null,"children":[)"
            R"({"id":"s2","pid":"0","name":"two","sessionType":0,"latency":null,"address":"::1:2222","children":null,"built_in":false}],"built_in":false},)"
            R"({"id":"g1","pid":"0","name":"First","sessionType":-1,"latency":null,"address":null,"children":[)"
            R"({"id":"s1","pid":"0","name":"one","sessionType":0,"latency":null,"address":"10.0.0.5:22","children":null,"built_in":false},)"
            R"({"id":"s3","pid":"0","name":"three","sessionType":0,"latency":null,"address":"h:1","children":null,"built_in":false}],"built_in":false},)"
            R"({"id":"empty","pid":"0","name":"Empty","sessionType":-1,"latency":null,"address":null,"children":[],"built_in":false}])");
}

TEST_F(SessionTree, ASessionWithoutSshRowFailsTheWholeTreeUnlessFilteredOut) {
  sql(group_row("g1", "First", 1) + group_row("g2", "Second", 1) + session_row({"s1", "g1", "one"}) +
      ssh_row("r1", "s1", "h", 22) + session_row({"t1", "g2", "telnet", 4}) + telnet_row("tr", "t1", "h", 23) +
      session_row({"t2", "g2", "telnet2", 4}));
  EXPECT_EQ(err("session_tree", R"({"type":-1})"), "ssh session[t1]不存在");
  const Json ssh_only = tree(0);
  ASSERT_EQ(ssh_only.size(), 2u);
  EXPECT_EQ(ssh_only[0]["children"].size(), 1u);
  EXPECT_EQ(ssh_only[1]["children"], Json::array());
  for (const auto& group : tree(99)) EXPECT_EQ(group["children"], Json::array());
}

// Groups are answered one after the other: a failing session of the first group is the failure,
// even when a failing session of a later group was stored, and so read, before it.
TEST_F(SessionTree, TheFirstGroupWithAFailingSessionGivesTheFailure) {
  sql(group_row("g1", "First", 1) + group_row("g2", "Second", 1) + session_row({"late", "g2", "late", 4}) +
      session_row({"ok", "g1", "ok"}) + ssh_row("r", "ok", "h", 22) + session_row({"t1", "g1", "t1", 4}) +
      session_row({"t2", "g1", "t2", 4}));
  EXPECT_EQ(err("session_tree", R"({"type":-1})"), "ssh session[t1]不存在");
}

TEST_F(SessionTree, ABadStoredRouteFailsTheTree) {
  sql(group_row("g1", "First", 1) + session_row({"s1", "g1", "one"}) +
      ssh_row("r1", "s1", "h", 22) + R"(UPDATE "ssh_session" SET "proxy_type" = 7;)");
  EXPECT_EQ(err("session_tree", R"({"type":-1})"), "Invalid ProxyType value");
}

TEST_F(SessionTree, ManySessionsKeepStorageOrder) {
  std::string fixture = group_row("g", "G", 1);
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    // Ids that sort differently from their storage order.
    const std::string id = fmt::format("s{:02}", (i * 37) % 50);
    expected.push_back(id);
    fixture += session_row({id, "g", id}) + ssh_row("r" + id, id, "h", 22);
  }
  sql(fixture);
  std::vector<std::string> got;
  const Json all = tree(-1);
  for (const auto& child : all[0]["children"]) got.push_back(child["id"].get<std::string>());
  EXPECT_EQ(got, expected);
}

// Which SSH row a session's node is read from, and which session gives the failure: only each
// session's first SSH row in storage order is read, only for the sessions the tree lists, and the
// failure is the first failing session of the first group that has one.
TEST_F(SessionTree, EachSessionReadsOnlyItsFirstSshRow) {
  // A stored route code that no route has, and a time that no reader takes.
  const auto bad_route = [](const std::string& id) {
    return R"(UPDATE "ssh_session" SET "proxy_type" = 7 WHERE "id" = ')" + id + "';";
  };
  const auto bad_time = [](const std::string& id) {
    return R"(UPDATE "ssh_session" SET "created_at" = 'never' WHERE "id" = ')" + id + "';";
  };
  const std::string two_groups = group_row("g1", "First", 1) + group_row("g2", "Second", 1);
  struct Case {
    const char* what;
    std::string fixture;
    int type;
    std::string expected;  // the addresses of the first group's children joined by " ", or the error
  };
  const std::vector<Case> cases = {
      {"a bad later row is not read", two_groups + session_row({"s1", "g1", "one"}) + ssh_row("r1", "s1", "h", 22) +
           ssh_row("r2", "s1", "later", 9) + bad_route("r2"),
       -1, "h:22"},
      {"a bad first row fails despite a good later one",
       two_groups + session_row({"s1", "g1", "one"}) + ssh_row("r1", "s1", "h", 22) + bad_route("r1") +
           ssh_row("r2", "s1", "later", 9),
       -1, "Invalid ProxyType value"},
      {"the first row, not the lowest id", two_groups + session_row({"s1", "g1", "one"}) + ssh_row("z", "s1", "first", 1) +
           ssh_row("a", "s1", "second", 2),
       -1, "first:1"},
      {"a column of the first row that does not read is named as selected",
       two_groups + session_row({"s1", "g1", "one"}) + ssh_row("r1", "s1", "h", 70000), -1,
       R"(Query Error: error occurred while decoding column "S_port": integer 70000 is out of range for u16)"},
      {"rows of sessions outside the listed groups are not read",
       two_groups + group_row("env", "Env", 3) + session_row({"s1", "g1", "one"}) + ssh_row("r1", "s1", "h", 22) +
           session_row({"e1", "env", "e"}) + ssh_row("re", "e1", "h", 22) + bad_route("re") +
           ssh_row("rl", "nowhere", "h", 22) + bad_route("rl"),
       -1, "h:22"},
      {"rows of sessions the type leaves out are not read",
       two_groups + session_row({"t1", "g1", "telnet", 4}) + ssh_row("rt", "t1", "h", 22) + bad_route("rt") +
           session_row({"s1", "g1", "one"}) + ssh_row("r1", "s1", "h", 22),
       0, "h:22"},
      {"an id stored as a blob names no session",
       two_groups + session_row({"s1", "g1", "one"}) +
           R"(INSERT INTO "ssh_session" ("id","session_id","proxy_type","tty_type","ip","port","auth_type","x11","agent_forward","created_at") )"
           R"(VALUES ('rb',CAST('s1' AS BLOB),0,'1','h',22,0,0,0,'2025-01-01T00:00:00+00:00');)",
       -1, "ssh session[s1]不存在"},
      {"the first failing session of the group, in row order: a refused route",
       two_groups + session_row({"late", "g2", "late"}) + ssh_row("rl", "late", "h", 22) + bad_route("rl") +
           session_row({"b", "g1", "b"}) + ssh_row("rb", "b", "h", 22) + bad_route("rb") + session_row({"a", "g1", "a"}),
       -1, "Invalid ProxyType value"},
      {"the first failing session of the group, in row order: no row",
       two_groups + session_row({"late", "g2", "late"}) + ssh_row("rl", "late", "h", 22) + bad_route("rl") +
           session_row({"a", "g1", "a"}) + session_row({"b", "g1", "b"}) + ssh_row("rb", "b", "h", 22) + bad_route("rb"),
       -1, "ssh session[a]不存在"},
      {"the first failing group, though its row was stored last",
       two_groups + session_row({"ok", "g1", "ok"}) + ssh_row("r0", "ok", "h", 22) + session_row({"late", "g2", "late"}) +
           session_row({"bad", "g1", "bad"}) + ssh_row("rl", "late", "h", 22) + bad_route("rl") +
           ssh_row("rb", "bad", "h", 22) + bad_time("rb"),
       -1, R"(Query Error: error occurred while decoding column "S_created_at": )"},
  };
  for (const auto& c : cases) {
    sql(R"(DELETE FROM "ssh_session"; DELETE FROM "session"; DELETE FROM "group";)" + c.fixture);
    const std::string args = R"({"type":)" + std::to_string(c.type) + "}";
    const auto answer = call("session_tree", args);
    std::string got;
    if (answer.rejected()) {
      got = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    } else {
      for (const auto& child : answer.value[0]["children"]) got += (got.empty() ? "" : " ") + child["address"].get<std::string>();
    }
    if (c.expected.ends_with(": ")) {
      EXPECT_THAT(got, ::testing::StartsWith(c.expected)) << c.what;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST_F(SessionTree, TypeMustBeA32BitInteger) {
  for (const char* args : {R"({})", R"({"type":"0"})", R"({"type":2147483648})", R"({"type":0.5})"}) {
    EXPECT_THAT(err("session_tree", args), ::testing::StartsWith("invalid args `type` for command `session_tree`: ")) << args;
  }
}

}  // namespace
}  // namespace sessions_test
