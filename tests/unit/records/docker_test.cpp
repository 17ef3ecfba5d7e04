#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

using ::testing::ElementsAre;

Json docker_dto(const Json& changes = Json::object()) {
  Json dto = {{"sessionName", "engine"}, {"groupName", "hosts"}, {"proxyType", {{"type", "direct"}}},
              {"ip", "10.0.0.3"},        {"port", 2375},         {"type", 5}};
  for (const auto& [key, value] : changes.items()) dto[key] = value;
  return dto;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class DockerRecords : public RecordsTest {
 protected:
  std::pair<std::string, std::string> add(const Json& dto) {
    Json id = ok("docker_session_add", {{"dto", dto}});
    if (!id.is_string()) return {};
    Json row = one("SELECT session_id FROM docker_session WHERE id = '" + id.get<std::string>() + "'");
    return {id.get<std::string>(), row.value("session_id", "")};
  }
};

TEST_F(DockerRecords, FormIsReadStrictly) {
  struct Case {
    const char* name;
    Json dto;
    std::string error;
  };
  const std::string prefix = "invalid args `dto` for command `docker_session_add`: ";
  Json nine = Json::array({"engine", "hosts", {{"type", "direct"}}, "h", 2375, nullptr, nullptr, nullptr, 5});
  Json eight = nine;
  eight.erase(eight.end() - 1);
  const std::vector<Case> cases = {
      {"engine port", docker_dto({{"port", 2375}}), ""},
      // The whole port range: rows synchronised from elsewhere carry such ports.
      {"port above 32767", docker_dto({{"port", 40000}}), ""},
      {"port above 16 bits", docker_dto({{"port", 70000}}), prefix + "invalid value: integer `70000`, expected u16"},
      {"array of nine", nine, ""},
      {"array of eight", eight, prefix + "invalid length 8, expected struct DockerSessionDto with 9 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(R"(DELETE FROM docker_session; DELETE FROM "session"; DELETE FROM "group";)");
    if (!c.error.empty()) {
      EXPECT_EQ(refused("docker_session_add", {{"dto", c.dto}}), c.error);
      EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
      continue;
    }
    auto [row_id, node_id] = add(c.dto);
    Json vo = ok("docker_session_find", {{"sessionId", node_id}});
    EXPECT_EQ(vo["port"], one("SELECT port FROM docker_session")["port"]);
    EXPECT_EQ(vo["port"], c.dto.is_array() ? c.dto[4] : c.dto["port"]);
  }
}

TEST_F(DockerRecords, FindAnswersTheFormInItsOwnKeyOrder) {
  auto [row_id, node_id] = add(docker_dto({{"order", 2}, {"icon", "docker.svg"}, {"temp", true}}));
  EXPECT_NE(row_id, node_id);
  Json vo = ok("docker_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo.dump(), Json({{"sessionId", node_id},
                             {"sessionName", "engine"},
                             {"type", 5},
                             {"order", 2},
                             {"ip", "10.0.0.3"},
                             {"port", 2375},
                             {"icon", "docker.svg"},
                             {"groupName", "hosts"},
                             {"proxyType", {{"type", "direct"}}}})
                           .dump());
  EXPECT_EQ(one(R"(SELECT temp FROM "session")")["temp"], 1);
  EXPECT_TRUE(one("SELECT updated_at FROM docker_session")["updated_at"].is_null());
}

TEST_F(DockerRecords, ProxyCredentialsHaveNowhereToGo) {
  auto [row_id, node_id] = add(docker_dto(
      {{"proxyType", {{"type", "socket"}, {"host", "10.0.0.2"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", "p"}}}}}}));
  Json row = one("SELECT proxy_type, socket_proxy_host, socket_proxy_port, http_proxy_host, jump_host_id FROM docker_session");
  EXPECT_EQ(row, (Json{{"proxy_type", 2}, {"socket_proxy_host", "10.0.0.2"}, {"socket_proxy_port", 1080},
                       {"http_proxy_host", nullptr}, {"jump_host_id", nullptr}}));
  Json vo = ok("docker_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo["proxyType"], (Json{{"type", "socket"}, {"host", "10.0.0.2"}, {"port", 1080}}));
}

TEST_F(DockerRecords, StoredRoutesReadAsTheyCan) {
  struct Case {
    const char* name;
    const char* columns;
    Json proxy;
  };
  const std::vector<Case> cases = {
      {"jump host without id", "proxy_type = 3, jump_host_id = NULL", {{"type", "direct"}}},
      {"http without columns", "proxy_type = 1, http_proxy_host = NULL, http_proxy_port = NULL",
       {{"type", "http"}, {"host", ""}, {"port", 0}}},
      {"jump host", "proxy_type = 3, jump_host_id = 'ssh-9'", {{"type", "jumpHost"}, {"jumpHostId", "ssh-9"}}},
  };
  auto [row_id, node_id] = add(docker_dto());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(std::string("UPDATE docker_session SET ") + c.columns);
    EXPECT_EQ(ok("docker_session_find", {{"sessionId", node_id}})["proxyType"], c.proxy);
  }
  exec("UPDATE docker_session SET proxy_type = 4");
  EXPECT_EQ(rejected("docker_session_find", {{"sessionId", node_id}}), "Invalid ProxyType value");
}

TEST_F(DockerRecords, UpdateRewritesTheWholeRow) {
  auto [row_id, node_id] = add(docker_dto({{"proxyType", {{"type", "http"}, {"host", "p"}, {"port", 3128}}}, {"temp", true}}));
  const Json created = one("SELECT created_at FROM docker_session")["created_at"];
  Json row = ok("docker_session_upd", {{"sessionId", node_id}, {"dto", docker_dto({{"port", 2376}, {"temp", false}})}});
  EXPECT_THAT(keys_of(row), ElementsAre("id", "sessionId", "ip", "port", "proxyType", "httpProxyHost", "httpProxyPort",
                                        "socketProxyHost", "socketProxyPort", "jumpHostId", "created_at",
                                        "updated_at"));
  EXPECT_EQ(row["proxyType"], 0);
  EXPECT_TRUE(row["httpProxyHost"].is_null());
  EXPECT_TRUE(row["httpProxyPort"].is_null());
  EXPECT_EQ(row["port"], 2376);
  EXPECT_TRUE(row["updated_at"].is_string());
  EXPECT_EQ(one("SELECT created_at FROM docker_session")["created_at"], created);
  // The temp flag is the create's alone.
  EXPECT_EQ(one(R"(SELECT temp FROM "session")")["temp"], 1);
}

TEST_F(DockerRecords, MissingRecordsAreNamedAndLeaveTheNodeAlone) {
  const std::string lonely = make_node("lonely", "hosts", 5, "old.svg");
  EXPECT_EQ(rejected("docker_session_upd", {{"sessionId", lonely}, {"dto", docker_dto({{"sessionName", "renamed"}})}}),
            "docker session[" + lonely + "]不存在");
  EXPECT_EQ(one(R"(SELECT session_name, icon FROM "session")"), (Json{{"session_name", "lonely"}, {"icon", "old.svg"}}));
  exec("INSERT INTO docker_session (id, session_id, ip, port, proxy_type, created_at) "
       "VALUES ('d1', 'ghost', 'h', 2375, 0, '2025-01-01T00:00:00+00:00')");
  EXPECT_EQ(rejected("docker_session_find", {{"sessionId", "ghost"}}), "session[ghost]不存在");
  EXPECT_EQ(rejected("docker_session_find", {{"sessionId", "nobody"}}), "docker session[nobody]不存在");
}

class DockerInsertFails : public DockerRecords {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_docker BEFORE INSERT ON docker_session BEGIN "
            "SELECT RAISE(ABORT, 'docker row refused'); END;"};
  }
};

TEST_F(DockerInsertFails, LeavesNoNodeAndNoNewGroup) {
  EXPECT_EQ(rejected("docker_session_add", {{"dto", docker_dto()}}), "docker row refused");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
}

}  // namespace
}  // namespace records_test
