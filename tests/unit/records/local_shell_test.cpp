#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tty/local_shell/registry.hpp"
#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

using ::testing::Contains;

Json shell_dto(const Json& changes = Json::object()) {
  Json dto = {{"sessionName", "zsh here"}, {"groupName", "local"}, {"type", 3},     {"command", "/bin/zsh"},
              {"cwd", "/home/me"},         {"runAsAdmin", false}};
  for (const auto& [key, value] : changes.items()) dto[key] = value;
  return dto;
}

class LocalShellRecords : public RecordsTest {
 protected:
  std::string group_of(const std::string& node) {
    return one(R"(SELECT group_id FROM "session" WHERE id = ')" + node + "'")["group_id"];
  }
};

TEST_F(LocalShellRecords, CreateStoresTheShellAsSentAndAnswersTheNodeId) {
  Json node = ok("local_shell_session_add",
                 {{"dto", shell_dto({{"args", {{"B", "1"}, {"A", "2"}}}, {"env", {{"Z", "z"}, {"A", "a"}}},
                                     {"runAsAdmin", true}, {"temp", true}})}});
  ASSERT_TRUE(node.is_string());
  Json row = one("SELECT id, session_id, args, env, run_as_admin, created_at, updated_at FROM local_shell_session");
  EXPECT_EQ(row["session_id"], node);
  EXPECT_NE(row["id"], node);
  EXPECT_TRUE(is_uuid_v4(row["id"]));
  EXPECT_EQ(row["args"], R"({"B":"1","A":"2"})");
  EXPECT_EQ(row["env"], R"({"Z":"z","A":"a"})");
  EXPECT_EQ(row["run_as_admin"], 1);
  EXPECT_EQ(row["created_at"], row["updated_at"]);
  EXPECT_THAT(log().messages("Norvik::service::local_shell_service", utils::log::Level::Info),
              Contains("成功创建本地Shell会话: session_id=" + node.get<std::string>() +
                       ", local_shell_id=" + row["id"].get<std::string>()));

  Json vo = ok("local_shell_session_find", {{"sessionId", node}});
  EXPECT_EQ(vo["args"].dump(), R"({"B":"1","A":"2"})");
  EXPECT_EQ(vo["runAsAdmin"], true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : vo.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("sessionName", "groupName", "type", "order", "sessionId", "command", "args",
                                           "env", "cwd", "createdAt", "updatedAt", "runAsAdmin"));
  EXPECT_EQ(vo["groupName"], "local");
  EXPECT_EQ(vo["createdAt"], vo["updatedAt"]);
}

TEST_F(LocalShellRecords, FormIsReadStrictly) {
  const std::string prefix = "invalid args `dto` for command `local_shell_session_add`: ";
  Json no_admin = shell_dto();
  no_admin.erase("runAsAdmin");
  struct Case {
    const char* name;
    Json dto;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no elevation flag", no_admin, prefix + "missing field `runAsAdmin`"},
      {"null working directory", shell_dto({{"cwd", nullptr}}), prefix + "invalid type: null, expected a string"},
      {"order above 16 bits", shell_dto({{"order", 32768}}), prefix + "invalid value: integer `32768`, expected i16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused("local_shell_session_add", {{"dto", c.dto}}), c.error);
  }
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
}

TEST_F(LocalShellRecords, UpdateMovingTheLastSessionRemovesItsGroup) {
  Json node = ok("local_shell_session_add", {{"dto", shell_dto({{"args", {"-l"}}, {"icon", "zsh.svg"}, {"temp", true}})}});
  const std::string old_group = group_of(node);
  EXPECT_TRUE(ok("local_shell_session_upd",
                 {{"sessionId", node}, {"dto", shell_dto({{"groupName", "moved"}, {"command", "/bin/bash"}})}})
                  .is_null());
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group" WHERE id = ')" + old_group + "'"), 0);
  EXPECT_EQ(rows("SELECT entity_type, entity_id FROM deletion_log"),
            (std::vector<Json>{{{"entity_type", "group"}, {"entity_id", old_group}}}));
  Json row = one("SELECT command, args, created_at, updated_at FROM local_shell_session");
  EXPECT_EQ(row["command"], "/bin/bash");
  EXPECT_TRUE(row["args"].is_null());
  Json session = one(R"(SELECT icon, temp FROM "session")");
  EXPECT_TRUE(session["icon"].is_null());
  EXPECT_EQ(session["temp"], 1);
}

TEST_F(LocalShellRecords, UpdateOfAnUnknownSessionCreatesNothing) {
  EXPECT_EQ(rejected("local_shell_session_upd", {{"sessionId", "nobody"}, {"dto", shell_dto({{"groupName", "new"}})}}),
            "None of the records are updated");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
}

TEST_F(LocalShellRecords, UpdateWithoutARowLeavesTheNode) {
  const std::string node = make_node("plain", "local", 3, "keep.svg");
  EXPECT_EQ(rejected("local_shell_session_upd", {{"sessionId", node}, {"dto", shell_dto({{"groupName", "other"}})}}),
            "本地Shell会话不存在: " + node);
  EXPECT_EQ(one(R"(SELECT s.session_name, s.icon, g.name FROM "session" s JOIN "group" g ON g.id = s.group_id)"),
            (Json{{"session_name", "plain"}, {"icon", "keep.svg"}, {"name", "local"}}));
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 1);
}

TEST_F(LocalShellRecords, LookupPrefersRowsThenBuiltInShells) {
  const auto shells = tty::list_builtin_shells();
  if (shells.empty()) GTEST_SKIP() << "this machine offers no built-in shell";
  const tty::ShellConfig& shell = shells.front();

  // A built-in shell as it is.
  Json vo = ok("local_shell_session_find", {{"sessionId", shell.id}});
  EXPECT_EQ(vo["sessionName"], shell.name);
  EXPECT_EQ(vo["groupName"], "未分组");
  EXPECT_EQ(vo["type"], 3);
  EXPECT_EQ(vo["order"], 0);
  EXPECT_EQ(vo["sessionId"], shell.id);
  EXPECT_EQ(vo["command"], shell.command);
  EXPECT_EQ(vo["args"], shell.args.empty() ? Json() : Json(shell.args));
  if (shell.env.empty()) EXPECT_TRUE(vo["env"].is_null());
  EXPECT_EQ(vo["createdAt"], vo["updatedAt"]);
  EXPECT_EQ(vo["runAsAdmin"], false);

  // A saved row under the same id wins, and without its node it has no name, group or type.
  exec("INSERT INTO local_shell_session (id, session_id, command, cwd, run_as_admin, created_at) VALUES "
       "('row-1', '" + shell.id + "', 'saved-command', '/srv', 1, '2025-03-17T08:15:30+00:00')");
  vo = ok("local_shell_session_find", {{"sessionId", shell.id}});
  EXPECT_EQ(vo.dump(), Json({{"sessionName", ""}, {"groupName", ""}, {"type", 0}, {"order", nullptr},
                             {"sessionId", shell.id}, {"command", "saved-command"}, {"args", nullptr},
                             {"env", nullptr}, {"cwd", "/srv"}, {"createdAt", "2025-03-17T08:15:30Z"},
                             {"updatedAt", nullptr}, {"runAsAdmin", true}})
                           .dump());

  EXPECT_TRUE(ok("local_shell_session_find", {{"sessionId", "no-such-shell"}}).is_null());
}

TEST_F(LocalShellRecords, DeleteTakesTheRowIdAndLeavesTheNode) {
  Json node = ok("local_shell_session_add", {{"dto", shell_dto()}});
  const std::string row_id = one("SELECT id FROM local_shell_session")["id"];
  EXPECT_EQ(rejected("local_shell_session_delete", {{"id", node}}), "本地Shell会话不存在: " + node.get<std::string>());
  EXPECT_TRUE(ok("local_shell_session_delete", {{"id", row_id}}).is_null());
  EXPECT_THAT(log().messages("Norvik::service::local_shell_service", utils::log::Level::Info),
              Contains("成功删除本地Shell会话: " + row_id));
  EXPECT_EQ(count("SELECT count(*) FROM local_shell_session"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM deletion_log"), 0);
  EXPECT_EQ(rejected("local_shell_session_delete", {{"id", row_id}}), "本地Shell会话不存在: " + row_id);
}

class LocalShellInsertFails : public LocalShellRecords {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_shell BEFORE INSERT ON local_shell_session BEGIN "
            "SELECT RAISE(ABORT, 'shell row refused'); END;"};
  }
};

TEST_F(LocalShellInsertFails, LeavesNoNodeAndNoNewGroup) {
  EXPECT_EQ(rejected("local_shell_session_add", {{"dto", shell_dto()}}), "shell row refused");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
}

class LocalShellUpdateFails : public LocalShellRecords {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_shell_update BEFORE UPDATE ON local_shell_session BEGIN "
            "SELECT RAISE(ABORT, 'shell update refused'); END;"};
  }
};

TEST_F(LocalShellUpdateFails, BringsTheEmptiedGroupBack) {
  Json node = ok("local_shell_session_add", {{"dto", shell_dto()}});
  const std::string old_group = group_of(node);
  EXPECT_EQ(rejected("local_shell_session_upd", {{"sessionId", node}, {"dto", shell_dto({{"groupName", "moved"}})}}),
            "shell update refused");
  EXPECT_EQ(group_of(node), old_group);
  EXPECT_EQ(rows(R"(SELECT name FROM "group")"), (std::vector<Json>{{{"name", "local"}}}));
  EXPECT_EQ(count("SELECT count(*) FROM deletion_log"), 0);
}

}  // namespace
}  // namespace records_test
