#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

enum class Form { id, ids, session_id };

struct Command {
  const char* name;
  const char* table;
  Form form;
  const char* log_target;  // nullptr: the command writes no Info line
  std::string (*info)(const Json& argument);
};

std::string count_of(const Json& ids) { return std::to_string(ids.size()); }

const Command kCommands[] = {
    {"rdp_session_delete", "rdp_session", Form::id, nullptr, nullptr},
    {"rdp_session_delete_batch", "rdp_session", Form::ids, nullptr, nullptr},
    {"rdp_session_delete_by_session_id", "rdp_session", Form::session_id, nullptr, nullptr},
    {"telnet_session_delete", "telnet_session", Form::id, "Norvik::service::telnet_session_service",
     [](const Json& a) { return "删除 telnet 会话记录，id=" + a.get<std::string>(); }},
    {"telnet_session_delete_batch", "telnet_session", Form::ids, "Norvik::service::telnet_session_service",
     [](const Json& a) { return "批量删除 telnet 会话记录，数量=" + count_of(a); }},
    {"telnet_session_delete_by_session_id", "telnet_session", Form::session_id,
     "Norvik::service::telnet_session_service",
     [](const Json& a) { return "删除 telnet 会话记录，session_id=" + a.get<std::string>(); }},
    {"docker_session_delete", "docker_session", Form::id, "Norvik::service::docker_session_service",
     [](const Json& a) { return "删除 docker 会话记录，id=" + a.get<std::string>(); }},
    {"docker_session_delete_batch", "docker_session", Form::ids, "Norvik::service::docker_session_service",
     [](const Json& a) { return "批量删除 docker 会话记录，数量=" + count_of(a); }},
    {"docker_session_delete_by_session_id", "docker_session", Form::session_id,
     "Norvik::service::docker_session_service",
     [](const Json& a) { return "删除 docker 会话记录，session_id=" + a.get<std::string>(); }},
    {"local_shell_session_delete_batch", "local_shell_session", Form::ids, "Norvik::service::local_shell_service",
     [](const Json&) { return std::string("成功批量删除本地Shell会话"); }},
    {"local_shell_session_delete_by_session_id", "local_shell_session", Form::session_id,
     "Norvik::service::local_shell_service",
     [](const Json& a) { return "成功删除会话ID为 " + a.get<std::string>() + " 的所有本地Shell会话"; }},
};

// One detail row of `table`, with only the columns the schema requires.
std::string insert_row(const std::string& table, const std::string& id, const std::string& session_id) {
  const std::string created = "'2025-01-01T00:00:00+00:00'";
  if (table == "local_shell_session")
    return fmt::format("INSERT INTO local_shell_session (id, session_id, command, cwd, run_as_admin, created_at) "
                       "VALUES ('{}', '{}', 'sh', '/', 0, {});",
                       id, session_id, created);
  if (table == "rdp_session")
    return fmt::format("INSERT INTO rdp_session (id, session_id, ip, port, created_at) VALUES ('{}', '{}', 'h', 3389, {});",
                       id, session_id, created);
  return fmt::format("INSERT INTO {} (id, session_id, ip, port, proxy_type, created_at) VALUES ('{}', '{}', 'h', 1, 0, {});",
                     table, id, session_id, created);
}

class DetailDeletes : public RecordsTest, public ::testing::WithParamInterface<Command> {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (HasFatalFailure()) return;
    node_ = make_node("owner", "g", 1);
    const std::string table = GetParam().table;
    other_table_ = table == "telnet_session" ? "docker_session" : "telnet_session";
    exec(insert_row(table, "A1", node_) + insert_row(table, "A2", node_) + insert_row(table, "B1", "other-node") +
         insert_row(other_table_, "X1", node_));
    log().clear();
  }

  Json argument_for(const Json& value) const {
    switch (GetParam().form) {
      case Form::id: return {{"id", value}};
      case Form::ids: return {{"ids", value}};
      case Form::session_id: return {{"sessionId", value}};
    }
    return {};
  }

  std::vector<std::string> remaining() {
    std::vector<std::string> ids;
    for (const Json& row : rows(std::string("SELECT id FROM ") + GetParam().table + " ORDER BY id")) ids.push_back(row["id"]);
    return ids;
  }

  std::vector<std::string> info_lines() {
    if (!GetParam().log_target) return {};
    return log().messages(GetParam().log_target, utils::log::Level::Info);
  }

  std::vector<std::string> expected_info(const Json& value) {
    if (!GetParam().info) return {};
    return {GetParam().info(value)};
  }

  std::string node_;
  std::string other_table_;
};

TEST_P(DetailDeletes, RemovesOnlyTheNamedRows) {
  const Command& c = GetParam();
  Json value;
  std::vector<std::string> left;
  switch (c.form) {
    case Form::id: value = "A1", left = {"A2", "B1"}; break;
    case Form::ids: value = Json::array({"A1", "A1", "nope"}), left = {"A2", "B1"}; break;
    case Form::session_id: value = node_, left = {"B1"}; break;
  }
  EXPECT_TRUE(ok(c.name, argument_for(value)).is_null());
  EXPECT_EQ(remaining(), left);
  EXPECT_EQ(info_lines(), expected_info(value));
  EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + other_table_), 1);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM deletion_log"), 0);
}

TEST_P(DetailDeletes, UnknownOrEmptyIsNoFailure) {
  const Command& c = GetParam();
  const Json value = c.form == Form::ids ? Json::array() : Json("nope");
  EXPECT_TRUE(ok(c.name, argument_for(value)).is_null());
  EXPECT_EQ(remaining(), (std::vector<std::string>{"A1", "A2", "B1"}));
  EXPECT_EQ(info_lines(), expected_info(value));
}

TEST_P(DetailDeletes, IdsAreComparedExactly) {
  const Command& c = GetParam();
  std::string upper = node_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Json value = c.form == Form::id ? Json("a1") : c.form == Form::ids ? Json::array({"a1", "a2"}) : Json(upper);
  EXPECT_TRUE(ok(c.name, argument_for(value)).is_null());
  EXPECT_EQ(remaining(), (std::vector<std::string>{"A1", "A2", "B1"}));
}

using DetailDeleteArguments = RecordsTest;

TEST_F(DetailDeleteArguments, ASingleTextIsNoList) {
  for (const char* name : {"rdp_session_delete_batch", "telnet_session_delete_batch", "docker_session_delete_batch",
                           "local_shell_session_delete_batch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refused(name, {{"ids", "A1"}}),
              fmt::format("invalid args `ids` for command `{}`: invalid type: string \"A1\", expected a sequence", name));
  }
}

class DetailDeleteFails : public DetailDeletes {
 protected:
  std::vector<std::string> triggers() const override {
    return {fmt::format("CREATE TRIGGER refuse_delete BEFORE DELETE ON {} BEGIN SELECT RAISE(ABORT, 'delete refused'); END;",
                        GetParam().table)};
  }
};

TEST_P(DetailDeleteFails, ReportsTheDatabasesTextAndWritesNoInfoLine) {
  const Command& c = GetParam();
  const Json value = c.form == Form::id ? Json("A1") : c.form == Form::ids ? Json::array({"A1"}) : Json(node_);
  EXPECT_EQ(rejected(c.name, argument_for(value)), "delete refused");
  EXPECT_THAT(info_lines(), IsEmpty());
  EXPECT_EQ(remaining().size(), 3u);
}

std::string command_name(const ::testing::TestParamInfo<Command>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Commands, DetailDeletes, ::testing::ValuesIn(kCommands), command_name);
INSTANTIATE_TEST_SUITE_P(Commands, DetailDeleteFails, ::testing::ValuesIn(kCommands), command_name);

}  // namespace
}  // namespace records_test
