#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "unit/records/records_fixture.hpp"
#include "utils/aes_utils.hpp"

namespace records_test {
namespace {

using ::testing::ElementsAre;

Json telnet_dto(const Json& changes = Json::object()) {
  Json dto = {{"sessionName", "box"},
              {"groupName", "lab"},
              {"host", "10.0.0.9"},
              {"port", 23},
              {"type", 4},
              {"proxyType", {{"type", "direct"}}}};
  for (const auto& [key, value] : changes.items()) dto[key] = value;
  return dto;
}

std::string add_error(const std::string& reason) {
  return "invalid args `dto` for command `telnet_session_add`: " + reason;
}

class TelnetRecords : public RecordsTest {
 protected:
  // Adds a session and gives (row id, node id).
  std::pair<std::string, std::string> add(const Json& dto) {
    Json id = ok("telnet_session_add", {{"dto", dto}});
    if (!id.is_string()) return {};
    Json row = one("SELECT session_id FROM telnet_session WHERE id = '" + id.get<std::string>() + "'");
    return {id.get<std::string>(), row.value("session_id", "")};
  }
};

TEST_F(TelnetRecords, FormIsReadStrictlyAndOnlyItsFieldsAreStored) {
  struct Case {
    const char* name;
    Json dto;
    std::string error;  // empty: accepted
  };
  Json eight = Json::array({"box", "lab", "h", 23, nullptr, nullptr, 4, {{"type", "direct"}}});
  Json seven = eight;
  seven.erase(seven.end() - 1);
  Json no_host = telnet_dto();
  no_host.erase("host");
  const std::vector<Case> cases = {
      {"largest port", telnet_dto({{"port", 65535}}), ""},
      {"port above 16 bits", telnet_dto({{"port", 65536}}), add_error("invalid value: integer `65536`, expected u16")},
      {"negative port", telnet_dto({{"port", -1}}), add_error("invalid value: integer `-1`, expected u16")},
      {"time-out accepted", telnet_dto({{"connectTimeout", 5000}}), ""},
      {"negative time-out", telnet_dto({{"connectTimeout", -1}}), add_error("invalid value: integer `-1`, expected u32")},
      {"icon is not a field", telnet_dto({{"icon", "server.svg"}}), ""},
      {"array of eight", eight, ""},
      {"array of seven", seven, add_error("invalid length 7, expected struct TelnetSessionDto with 8 elements")},
      {"no host", no_host, add_error("missing field `host`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(R"(DELETE FROM telnet_session; DELETE FROM "session"; DELETE FROM "group";)");
    if (!c.error.empty()) {
      EXPECT_EQ(refused("telnet_session_add", {{"dto", c.dto}}), c.error);
      EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
      EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
      continue;
    }
    auto [row_id, node_id] = add(c.dto);
    Json row = one("SELECT connect_timeout, port FROM telnet_session");
    EXPECT_TRUE(row["connect_timeout"].is_null());
    Json node = one(R"(SELECT icon FROM "session")");
    EXPECT_TRUE(node["icon"].is_null());
    Json vo = ok("telnet_session_find", {{"sessionId", node_id}});
    EXPECT_FALSE(vo.contains("connectTimeout"));
    EXPECT_EQ(vo["port"], row["port"]);
  }
}

TEST_F(TelnetRecords, RoutesAreStoredInTheirColumnsAndReadBack) {
  struct Case {
    const char* name;
    Json proxy;
    Json columns;  // the stored proxy columns other than proxy_pwd
    std::optional<std::string> password;  // the clear proxy password behind the stored token
  };
  auto cols = [](int code, Json http_host, Json http_port, Json socket_host, Json socket_port, Json user, Json jump) {
    return Json{{"proxy_type", code},        {"http_proxy_host", http_host},     {"http_proxy_port", http_port},
                {"socket_proxy_host", socket_host}, {"socket_proxy_port", socket_port}, {"proxy_username", user},
                {"jump_host_id", jump}};
  };
  const std::vector<Case> cases = {
      {"http with credentials",
       {{"type", "http"}, {"host", "10.0.0.5"}, {"port", 3128}, {"auth", {{"username", "squid"}, {"password", "Pr0xy-Pa55"}}}},
       cols(1, "10.0.0.5", 3128, nullptr, nullptr, "squid", nullptr),
       "Pr0xy-Pa55"},
      {"http without credentials",
       {{"type", "http"}, {"host", "10.0.0.5"}, {"port", 3128}},
       cols(1, "10.0.0.5", 3128, nullptr, nullptr, nullptr, nullptr),
       std::nullopt},
      {"socks with credentials",
       {{"type", "socket"}, {"host", "10.0.0.2"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", "s0cks"}}}},
       cols(2, nullptr, nullptr, "10.0.0.2", 1080, "u", nullptr),
       "s0cks"},
      {"jump host", {{"type", "jumpHost"}, {"jumpHostId", "ssh-1"}}, cols(3, nullptr, nullptr, nullptr, nullptr, nullptr, "ssh-1"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [row_id, node_id] = add(telnet_dto({{"proxyType", c.proxy}}));
    Json row = one("SELECT proxy_type, http_proxy_host, http_proxy_port, socket_proxy_host, socket_proxy_port, "
                   "proxy_username, jump_host_id, proxy_pwd FROM telnet_session WHERE id = '" + row_id + "'");
    Json stored_pwd = row["proxy_pwd"];
    row.erase("proxy_pwd");
    EXPECT_EQ(row, c.columns);
    if (c.password) {
      ASSERT_TRUE(stored_pwd.is_string());
      EXPECT_NE(stored_pwd.get<std::string>(), *c.password);
      auto clear = utils::aes_decrypt_text(build_settings::kSessionSecretKey, stored_pwd.get<std::string>());
      ASSERT_TRUE(clear) << clear.error().message;
      EXPECT_EQ(*clear, *c.password);
    } else {
      EXPECT_TRUE(stored_pwd.is_null());
    }
    Json vo = ok("telnet_session_find", {{"sessionId", node_id}});
    EXPECT_EQ(vo["proxyType"], c.proxy);
  }
}

TEST_F(TelnetRecords, StoredCredentialsReadTolerantly) {
  auto [row_id, node_id] = add(telnet_dto(
      {{"proxyType", {{"type", "http"}, {"host", "p"}, {"port", 8080}, {"auth", {{"username", "u"}, {"password", "x"}}}}}}));
  const std::string where = " WHERE id = '" + row_id + "'";

  // A value from before passwords were encrypted is the password itself.
  exec("UPDATE telnet_session SET proxy_pwd = 'legacy clear text'" + where);
  Json vo = ok("telnet_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo["proxyType"]["auth"], (Json{{"username", "u"}, {"password", "legacy clear text"}}));

  // A user name without a password is no credential.
  exec("UPDATE telnet_session SET proxy_pwd = NULL" + where);
  vo = ok("telnet_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo["proxyType"], (Json{{"type", "http"}, {"host", "p"}, {"port", 8080}}));

  // Codes the data model does not know.
  exec("UPDATE telnet_session SET proxy_type = 7" + where);
  EXPECT_EQ(rejected("telnet_session_find", {{"sessionId", node_id}}), "Invalid ProxyType value");
}

TEST_F(TelnetRecords, AddAnswersTheRowIdAndLeavesTheRowUnupdated) {
  auto [row_id, node_id] = add(telnet_dto());
  EXPECT_TRUE(is_uuid_v4(row_id));
  EXPECT_TRUE(is_uuid_v4(node_id));
  EXPECT_NE(row_id, node_id);
  Json row = one("SELECT created_at, updated_at FROM telnet_session");
  EXPECT_TRUE(row["created_at"].is_string());
  EXPECT_TRUE(row["updated_at"].is_null());
  Json vo = ok("telnet_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo, (Json{{"sessionId", node_id},
                      {"sessionName", "box"},
                      {"type", 4},
                      {"order", nullptr},
                      {"icon", nullptr},
                      {"groupName", "lab"},
                      {"ip", "10.0.0.9"},
                      {"port", 23},
                      {"proxyType", {{"type", "direct"}}}}));
}

TEST_F(TelnetRecords, UpdateRewritesRouteStampsTheRowAndClearsTheIcon) {
  auto [row_id, node_id] = add(telnet_dto(
      {{"proxyType", {{"type", "socket"}, {"host", "s"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", "p"}}}}}}));
  exec(R"(UPDATE "session" SET icon = 'telnet.svg')");
  const Json before = one("SELECT created_at FROM telnet_session");

  Json row = ok("telnet_session_upd",
                {{"sessionId", node_id}, {"dto", telnet_dto({{"host", "10.0.0.10"}, {"port", 2323}, {"order", 5}})}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("id", "sessionId", "ip", "port", "proxyType", "httpProxyHost", "httpProxyPort",
                                "socketProxyHost", "socketProxyPort", "proxyUsername", "proxyPwd", "jumpHostId",
                                "created_at", "updated_at"));
  EXPECT_EQ(row["id"], row_id);
  EXPECT_EQ(row["ip"], "10.0.0.10");
  EXPECT_EQ(row["proxyType"], 0);
  for (const char* key : {"httpProxyHost", "httpProxyPort", "socketProxyHost", "socketProxyPort", "proxyUsername",
                          "proxyPwd", "jumpHostId"})
    EXPECT_TRUE(row[key].is_null()) << key;
  ASSERT_TRUE(row["updated_at"].is_string());
  EXPECT_EQ(row["updated_at"].get<std::string>().back(), 'Z');

  Json stored = one("SELECT created_at, updated_at FROM telnet_session");
  EXPECT_EQ(stored["created_at"], before["created_at"]);
  EXPECT_FALSE(stored["updated_at"].is_null());
  Json node = one(R"(SELECT icon, "order" FROM "session")");
  EXPECT_TRUE(node["icon"].is_null());
  EXPECT_EQ(node["order"], 5);
}

TEST_F(TelnetRecords, UpdateReplyCarriesTheStoredToken) {
  auto [row_id, node_id] = add(telnet_dto());
  Json row = ok("telnet_session_upd",
                {{"sessionId", node_id},
                 {"dto", telnet_dto({{"proxyType", {{"type", "http"}, {"host", "p"}, {"port", 1},
                                                    {"auth", {{"username", "u"}, {"password", "Upd-Secret"}}}}}})}});
  ASSERT_TRUE(row["proxyPwd"].is_string());
  EXPECT_EQ(row["proxyPwd"], one("SELECT proxy_pwd FROM telnet_session")["proxy_pwd"]);
  EXPECT_NE(row["proxyPwd"], "Upd-Secret");
}

TEST_F(TelnetRecords, MissingRecordsAreNamedAndLeaveTheNodeAlone) {
  const std::string lonely = make_node("lonely", "lab", 4);
  EXPECT_EQ(rejected("telnet_session_upd", {{"sessionId", lonely}, {"dto", telnet_dto({{"sessionName", "renamed"}})}}),
            "telnet session[" + lonely + "]不存在");
  EXPECT_EQ(one(R"(SELECT session_name FROM "session")")["session_name"], "lonely");

  exec("INSERT INTO telnet_session (id, session_id, ip, port, proxy_type, created_at) "
       "VALUES ('r1', 'ghost', 'h', 23, 0, '2025-01-01T00:00:00+00:00')");
  EXPECT_EQ(rejected("telnet_session_find", {{"sessionId", "ghost"}}), "session[ghost]不存在");
  EXPECT_EQ(rejected("telnet_session_find", {{"sessionId", "nobody"}}), "telnet session[nobody]不存在");
}

class TelnetInsertFails : public TelnetRecords {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_telnet BEFORE INSERT ON telnet_session BEGIN "
            "SELECT RAISE(ABORT, 'telnet row refused'); END;"};
  }
};

TEST_F(TelnetInsertFails, LeavesNoNodeAndNoNewGroup) {
  EXPECT_EQ(rejected("telnet_session_add", {{"dto", telnet_dto({{"groupName", "brand new"}})}}), "telnet row refused");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 0);
}

}  // namespace
}  // namespace records_test
