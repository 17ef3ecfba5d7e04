#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/config/config_service.hpp"
#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

Json var_dto(const Json& changes = Json::object()) {
  Json dto = {{"varName", "HOST"}, {"group", "dev"}, {"initValue", "10.0.0.1"}, {"order", 3}};
  for (const auto& [key, value] : changes.items()) dto[key] = value;
  return dto;
}

std::string insert_var(const std::string& id, const std::string& group_id, const std::string& name, const char* order,
                       const char* value, const std::string& created_at) {
  return fmt::format("INSERT INTO env_var (id, group_id, \"order\", var_name, init_value, created_at) "
                     "VALUES ('{}', '{}', {}, '{}', {}, '{}');",
                     id, group_id, order, name, value, created_at);
}

using EnvVars = RecordsTest;

TEST_F(EnvVars, AddFilesTheVariableUnderAnEnvironmentGroupOfThatName) {
  make_node("node", "ops", 1);  // a Session group called "ops"
  Json first = ok("env_var_add", {{"dto", var_dto()}});
  Json second = ok("env_var_add", {{"dto", var_dto({{"initValue", nullptr}, {"order", nullptr}})}});
  Json third = ok("env_var_add", {{"dto", var_dto({{"group", "ops"}})}});
  ASSERT_TRUE(first.is_string() && second.is_string() && third.is_string());
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_THAT(log().messages("Norvik::service::env_var_service", utils::log::Level::Info),
              Contains("环境变量插入成功，ID: " + first.get<std::string>() + ", 变量名: HOST"));

  EXPECT_EQ(rows(R"(SELECT name, type FROM "group" ORDER BY name, type)"),
            (std::vector<Json>{{{"name", "dev"}, {"type", 3}}, {{"name", "ops"}, {"type", 1}}, {{"name", "ops"}, {"type", 3}}}));
  // Both variables of the same name are kept, in the one "dev" group.
  EXPECT_EQ(count(R"(SELECT count(DISTINCT group_id) FROM env_var WHERE id IN (')" + first.get<std::string>() + "', '" +
                  second.get<std::string>() + "')"),
            1);
  Json row = one("SELECT \"order\", init_value, created_at, updated_at FROM env_var WHERE id = '" +
                 second.get<std::string>() + "'");
  EXPECT_TRUE(row["order"].is_null());
  EXPECT_TRUE(row["init_value"].is_null());
  EXPECT_TRUE(row["created_at"].is_string());
  EXPECT_TRUE(row["updated_at"].is_null());
}

TEST_F(EnvVars, FormIsReadStrictly) {
  const std::string prefix = "invalid args `dto` for command `env_var_add`: ";
  Json no_name = var_dto();
  no_name.erase("varName");
  Json no_group = var_dto();
  no_group.erase("group");
  struct Case {
    const char* name;
    Json dto;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"largest order", var_dto({{"order", 32767}}), ""},
      {"order above 16 bits", var_dto({{"order", 32768}}), prefix + "invalid value: integer `32768`, expected i16"},
      {"no name", no_name, prefix + "missing field `varName`"},
      {"no environment", no_group, prefix + "missing field `group`"},
      {"environment null", var_dto({{"group", nullptr}}), prefix + "invalid type: null, expected a string"},
      {"array of four", Json::array({"HOST", "dev", nullptr, nullptr}), ""},
      {"array of three", Json::array({"HOST", "dev", nullptr}),
       prefix + "invalid length 3, expected struct Env_Var_Dto with 4 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty())
      EXPECT_TRUE(ok("env_var_add", {{"dto", c.dto}}).is_string());
    else
      EXPECT_EQ(refused("env_var_add", {{"dto", c.dto}}), c.error);
  }
  EXPECT_EQ(count("SELECT count(*) FROM env_var"), 2);
}

TEST_F(EnvVars, AnEmptyEnvironmentNameIsRefusedAndCreatesNoEnvironment) {
  Json id = ok("env_var_add", {{"dto", var_dto()}});
  EXPECT_EQ(rejected("env_var_add", {{"dto", var_dto({{"group", ""}})}}), "环境不能为空");
  EXPECT_EQ(rejected("env_var_upd", {{"id", id}, {"dto", var_dto({{"varName", "OTHER"}, {"group", ""}})}}),
            "环境不能为空");
  EXPECT_EQ(rows(R"(SELECT name FROM "group")"), (std::vector<Json>{{{"name", "dev"}}}));
  EXPECT_EQ(rows("SELECT var_name FROM env_var"), (std::vector<Json>{{{"var_name", "HOST"}}}));
}

TEST_F(EnvVars, UpdateRewritesEveryFieldAndStampsTheRow) {
  Json id = ok("env_var_add", {{"dto", var_dto()}});
  const Json created = one("SELECT created_at FROM env_var")["created_at"];
  EXPECT_TRUE(ok("env_var_upd", {{"id", id}, {"dto", {{"varName", "HOSTNAME"}, {"group", "prod"}}}}).is_null());
  Json row = one(R"(SELECT v.var_name, v.init_value, v."order", v.created_at, v.updated_at, g.name, g.type
                    FROM env_var v JOIN "group" g ON g.id = v.group_id)");
  EXPECT_EQ(row["var_name"], "HOSTNAME");
  EXPECT_TRUE(row["init_value"].is_null());
  EXPECT_TRUE(row["order"].is_null());
  EXPECT_EQ(row["created_at"], created);
  EXPECT_TRUE(row["updated_at"].is_string());
  EXPECT_EQ(row["name"], "prod");
  EXPECT_EQ(row["type"], 3);
}

TEST_F(EnvVars, UpdateOfAnUnknownIdLeavesNoGroup) {
  EXPECT_EQ(rejected("env_var_upd", {{"id", "nope"}, {"dto", var_dto({{"group", "brand new"}})}}),
            "None of the records are updated");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
}

TEST_F(EnvVars, DeleteAlwaysLeavesATombstone) {
  Json id = ok("env_var_add", {{"dto", var_dto()}});
  for (const std::string target : {id.get<std::string>(), std::string("never-existed")}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(ok("env_var_del", {{"id", target}}).is_null());
    EXPECT_EQ(rows("SELECT entity_type FROM deletion_log WHERE entity_id = '" + target + "'"),
              (std::vector<Json>{{{"entity_type", "env_var"}}}));
  }
  EXPECT_EQ(count("SELECT count(*) FROM env_var"), 0);
}

class EnvVarTombstoneFails : public RecordsTest {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_tombstone BEFORE INSERT ON deletion_log BEGIN "
            "SELECT RAISE(ABORT, 'no tombstones today'); END;"};
  }
};

TEST_F(EnvVarTombstoneFails, KeepsTheVariable) {
  Json id = ok("env_var_add", {{"dto", var_dto()}});
  EXPECT_EQ(rejected("env_var_del", {{"id", id}}), "创建删除日志失败");
  EXPECT_EQ(count("SELECT count(*) FROM env_var"), 1);
}

TEST_F(EnvVars, FindFiltersAndOrdersByPositionThenNewestInstant) {
  exec(insert_var("v1", "G", "axb", "1", "'1'", "2025-01-01T00:00:00+00:00") +
       insert_var("v2", "G", "a_b", "1", "'2'", "2025-01-02T00:00:00+00:00") +
       // 2025-01-01T23:00Z: older than v2 although its text sorts after it.
       insert_var("v5", "G", "ayb", "1", "NULL", "2025-01-02T01:00:00+02:00") +
       insert_var("v3", "G", "path", "NULL", "'/bin'", "2025-01-03T00:00:00+00:00") +
       insert_var("v4", "H", "HOME", "0", "'/root'", "2025-01-01 12:00:00"));
  struct Case {
    const char* name;
    Json arguments;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"no filter", Json::object(), {"v3", "v4", "v2", "v5", "v1"}},
      {"null filters", {{"groupId", nullptr}, {"name", nullptr}}, {"v3", "v4", "v2", "v5", "v1"}},
      {"wildcards stay live", {{"name", "a_b"}}, {"v2", "v5", "v1"}},
      {"case matters", {{"name", "PATH"}}, {}},
      {"empty name", {{"name", ""}}, {"v3", "v4", "v2", "v5", "v1"}},
      {"one group", {{"groupId", "G"}}, {"v3", "v2", "v5", "v1"}},
      {"empty group id", {{"groupId", ""}}, {}},
      {"both", {{"groupId", "H"}, {"name", "OM"}}, {"v4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json found = ok("env_var_find", c.arguments);
    std::vector<std::string> ids;
    for (const Json& row : found) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids);
  }
  Json home = ok("env_var_find", {{"groupId", "H"}})[0];
  EXPECT_EQ(home.dump(), Json({{"id", "v4"}, {"group_id", "H"}, {"order", 0}, {"varName", "HOME"}, {"initValue", "/root"},
                               {"created_at", "2025-01-01T12:00:00Z"}, {"updated_at", nullptr}})
                             .dump());
}

TEST_F(EnvVars, FindByIdNamesTheGroup) {
  Json id = ok("env_var_add", {{"dto", var_dto()}});
  Json vo = ok("env_var_find_by_id", {{"id", id}});
  EXPECT_EQ(vo.dump(),
            Json({{"id", id}, {"varName", "HOST"}, {"group", "dev"}, {"initValue", "10.0.0.1"}, {"order", 3}}).dump());
  EXPECT_TRUE(ok("env_var_find_by_id", {{"id", "nope"}}).is_null());
  exec(R"(PRAGMA foreign_keys=OFF; DELETE FROM "group"; PRAGMA foreign_keys=ON;)");
  ASSERT_EQ(count("SELECT count(*) FROM env_var"), 1);
  EXPECT_TRUE(ok("env_var_find_by_id", {{"id", id}}).is_null());
}

TEST_F(EnvVars, MatchLooksNamesUpInTheActiveGroupOnly) {
  auto loaded = services().config->load_default_config();
  ASSERT_TRUE(loaded) << loaded.error().message;
  const std::string active = one("SELECT env_id FROM config")["env_id"];
  exec(insert_var("m1", active, "HOST", "NULL", "'10.0.0.1'", "2025-01-01T00:00:00+00:00") +
       insert_var("m2", active, "EMPTY", "NULL", "NULL", "2025-01-01T00:00:00+00:00") +
       insert_var("m3", "elsewhere", "USER", "NULL", "'root'", "2025-01-01T00:00:00+00:00"));
  struct Case {
    const char* name;
    Json vars;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"nothing asked", Json::array(), "{}"},
      {"a name twice", {"HOST", "HOST", "NOPE"}, R"({"HOST":"10.0.0.1","NOPE":null})"},
      {"first-asked order", {"NOPE", "HOST"}, R"({"NOPE":null,"HOST":"10.0.0.1"})"},
      {"only in another group", {"USER"}, R"({"USER":null})"},
      {"no value", {"EMPTY"}, R"({"EMPTY":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok("env_var_match_var", {{"vars", c.vars}}).dump(), c.answer);
  }

  exec("DELETE FROM config");
  EXPECT_EQ(ok("env_var_match_var", {{"vars", {"HOST", "USER"}}}).dump(), R"({"HOST":null,"USER":null})");
}

}  // namespace
}  // namespace records_test
