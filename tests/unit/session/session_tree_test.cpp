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

TEST_F(SessionTree, TypeMustBeA32BitInteger) {
  for (const char* args : {R"({})", R"({"type":"0"})", R"({"type":2147483648})", R"({"type":0.5})"}) {
    EXPECT_THAT(err("session_tree", args), ::testing::StartsWith("invalid args `type` for command `session_tree`: ")) << args;
  }
}

}  // namespace
}  // namespace sessions_test
