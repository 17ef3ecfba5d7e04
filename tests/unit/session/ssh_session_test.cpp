#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "service/session/ssh_session_service.hpp"
#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"
#include "utils/aes_utils.hpp"

namespace sessions_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The eleven required keys and nothing else.
Json minimal_dto() {
  return Json{{"sessionName", "web"}, {"groupName", "G"},  {"proxyType", {{"type", "direct"}}},
              {"ip", "10.0.0.5"},     {"port", 22},        {"x11", false},
              {"agentForward", false}, {"monitorEnabled", true}, {"initShellEnabled", false},
              {"authType", 0},        {"type", 0}};
}

class SshSessions : public SessionsTest {
 protected:
  std::string add(const Json& dto) { return ok("ssh_session_add", text(Json{{"sshSessionDto", dto}})).get<std::string>(); }
  Rows row_of(const std::string& session_id, const std::string& columns) {
    return rows("SELECT " + columns + R"( FROM "ssh_session" WHERE "session_id" = )" + q(session_id));
  }
  std::string encrypt(const std::string& plain) {
    return ok("ssh_session_encrypt", text(Json{{"plaintext", plain}})).get<std::string>();
  }
};

TEST_F(SshSessions, ReadsTheFormByTable) {
  const std::string prefix = "invalid args `sshSessionDto` for command `ssh_session_add`: ";
  Json array = Json::array();
  for (const char* key : {"sessionName", "groupName", "proxyType", "jumpHostId", "ttyType", "ip", "port", "order",
                          "icon", "temp", "username", "pwd", "privateKey", "interactive", "forwards", "x11",
                          "agentForward", "inactivityTimeout", "keepaliveMax", "keepaliveInterval", "monitorEnabled",
                          "initShellEnabled", "authType", "type", "loginShell", "loginCredentialsId", "reuseSession"}) {
    array.push_back(minimal_dto().contains(key) ? minimal_dto()[key] : Json());
  }
  auto with = [](const char* key, Json value) {
    Json dto = minimal_dto();
    dto[key] = std::move(value);
    return text(Json{{"sshSessionDto", dto}});
  };
  auto without = [](const char* key) {
    Json dto = minimal_dto();
    dto.erase(key);
    return text(Json{{"sshSessionDto", dto}});
  };
  Json short_array = array;
  short_array.erase(short_array.end() - 1);
  Json long_array = array;
  long_array.push_back(nullptr);
  struct Case {
    std::string args;
    std::optional<std::string> refusal;  // none: accepted
  };
  const std::vector<Case> cases = {
      {text(Json{{"sshSessionDto", minimal_dto()}}), std::nullopt},
      {with("port", 70000), prefix + "invalid value: integer `70000`, expected u16"},
      {with("port", -1), prefix + "invalid value: integer `-1`, expected u16"},
      {with("port", "22"), prefix + "invalid type: string \"22\", expected u16"},
      {with("order", -5), std::nullopt},
      {with("keepaliveMax", 65536), prefix + "invalid value: integer `65536`, expected u16"},
      {with("authType", 1.0), prefix + "invalid type: floating point `1.0`, expected i32"},
      {with("x11", 1), prefix + "invalid type: integer `1`, expected a boolean"},
      {with("JumpHostId", 7), std::nullopt},
      {without("type"), prefix + "missing field `type`"},
      {without("sessionName"), prefix + "missing field `sessionName`"},
      {with("proxyType", nullptr), prefix + "invalid type: null, expected internally tagged enum ProxyType"},
      {with("proxyType", Json{{"host", "h"}}), prefix + "missing field `type`"},
      {with("proxyType", Json{{"type", "Direct"}}),
       prefix + "unknown variant `Direct`, expected one of `direct`, `socket`, `http`, `jumpHost`"},
      {with("proxyType", Json{{"type", "socket"}, {"host", "h"}, {"port", "1080"}}),
       prefix + "invalid type: string \"1080\", expected u16"},
      {R"({"sshSessionDto":)" + text(array) + "}", std::nullopt},
      {R"({"sshSessionDto":)" + text(short_array) + "}",
       prefix + "invalid length 26, expected struct SshSessionDto with 27 elements"},
      {R"({"sshSessionDto":)" + text(long_array) + "}", prefix + "invalid length 28, expected fewer elements in array"},
      // Repeated keys are refused, in the form and inside its route.
      {R"({"sshSessionDto":{"sessionName":"a","sessionName":"b"}})", prefix + "duplicate field `sessionName`"},
      {R"({"sshSessionDto":{"proxyType":{"type":"http","host":"a","host":"b","port":1}}})", prefix + "duplicate field `host`"},
  };
  for (const auto& c : cases) {
    auto answer = call("ssh_session_add", c.args);
    if (c.refusal) {
      EXPECT_TRUE(answer.rejected()) << c.args;
      EXPECT_EQ(answer.value, *c.refusal) << c.args;
    } else {
      EXPECT_TRUE(answer.resolved()) << c.args << " " << answer.value.dump();
    }
  }
  EXPECT_EQ(count("session"), 4);
  EXPECT_EQ(count("ssh_session"), 4);
}

TEST_F(SshSessions, StoresTheRouteInEightColumnsWithTheProxyPasswordEncrypted) {
  remember_secret("proxy-secret-1");
  struct Case {
    Json proxy;
    Rows columns;  // proxy_type, http host/port, socket host/port, user, jump_host_id
    std::optional<std::string> password;
  };
  const std::vector<Case> cases = {
      {{{"type", "direct"}, {"host", "ignored"}, {"port", 1}},
       {{"0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
       std::nullopt},
      {{{"type", "http"}, {"host", "proxy"}, {"port", 3128}},
       {{"1", "proxy", "3128", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
       std::nullopt},
      {{{"port", 1080}, {"auth", {{"username", "u"}, {"password", "proxy-secret-1"}}}, {"host", "socks"}, {"type", "socket"}},
       {{"2", std::nullopt, std::nullopt, "socks", "1080", "u", std::nullopt}},
       "proxy-secret-1"},
      {{{"type", "jumpHost"}, {"jumpHostId", "hop"}},
       {{"3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "hop"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.dump());
    Json dto = minimal_dto();
    dto["proxyType"] = c.proxy;
    dto["jumpHostId"] = "field-is-not-the-route";
    const std::string id = add(dto);
    EXPECT_EQ(row_of(id, R"("proxy_type","http_proxy_host","http_proxy_port","socket_proxy_host","socket_proxy_port","proxy_username","jump_host_id")"),
              c.columns);
    const Cell stored = row_of(id, R"("proxy_pwd")")[0][0];
    if (!c.password) {
      EXPECT_EQ(stored, std::nullopt);
      continue;
    }
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(*stored, *c.password);
    EXPECT_EQ(utils::aes_decrypt_text(build_settings::kSessionSecretKey, *stored).value_or("?"), *c.password);
    // Read back in clear, by both lookups.
    for (const char* command : {"ssh_session_find", "ssh_session_get_ssh_connect_params"}) {
      EXPECT_EQ(ok(command, text(Json{{"sessionId", id}}))["proxyType"],
                (Json{{"type", "socket"}, {"host", "socks"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", *c.password}}}}))
          << command;
    }
  }
}

TEST_F(SshSessions, AddWritesTheNodeAndOneRow) {
  Json dto = minimal_dto();
  dto["ttyType"] = "xterm";
  dto["forwards"] = Json::array();
  dto["pwd"] = "stored-as-given";
  const std::string id = add(dto);
  EXPECT_EQ(scalar(R"(SELECT COUNT(*) FROM "session" WHERE "id" = )" + q(id)), Cell("1"));
  const Rows row = row_of(id, R"("id","tty_type","forwards","pwd","updated_at","monitor_enabled","init_shell_enabled","interactive","reuse_session")");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NE(row[0][0], Cell(id));
  EXPECT_EQ(row[0][0]->size(), 36u);
  EXPECT_EQ(row[0], (std::vector<Cell>{row[0][0], "1", "[]", "stored-as-given", std::nullopt, "1", "0", std::nullopt, std::nullopt}));

  dto["forwards"] = Json::parse(R"({"b":1,"a":[true,null]})");
  const std::string second = add(dto);
  EXPECT_EQ(row_of(second, R"("forwards")")[0][0], Cell(R"({"b":1,"a":[true,null]})"));
}

TEST_F(SshSessions, UpdateRewritesEveryColumnAndRepliesWithTheStoredRow) {
  Json dto = minimal_dto();
  dto["pwd"] = "old";
  dto["privateKey"] = "key";
  dto["loginCredentialsId"] = "c";
  const std::string id = add(dto);
  const Rows before = row_of(id, R"("id","created_at")");
  Json changed = minimal_dto();
  changed["groupName"] = "Other";
  changed["username"] = "root";
  changed["keepaliveMax"] = 3;
  changed["keepaliveInterval"] = 5000;
  changed["forwards"] = Json::array({Json{{"port", 80}}});
  const Json reply = ok("ssh_session_upd", text(Json{{"sessionId", id}, {"sshSessionDto", changed}}));
  EXPECT_EQ(row_of(id, R"("id","created_at")"), before);
  EXPECT_EQ(row_of(id, R"("pwd","private_key","login_credentials_id")"), (Rows{{std::nullopt, std::nullopt, std::nullopt}}));
  ASSERT_TRUE(reply.is_object());
  ASSERT_TRUE(reply["updated_at"].is_string());
  const std::string expected =
      R"({"id":")" + reply["id"].get<std::string>() + R"(","sessionId":")" + id +
      R"(","proxyType":0,"jumpHostId":null,"ttyType":"1","ip":"10.0.0.5","port":22,"username":"root","pwd":null,)"
      R"("httpProxyHost":null,"httpProxyPort":null,"socketProxyHost":null,"socketProxyPort":null,"proxyUsername":null,)"
      R"("proxyPwd":null,"authType":0,"forwards":[{"port":80}],"x11":false,"agentForward":false,"inactivityTimeout":null,)"
      R"("keepaliveMax":3,"keepaliveInterval":5000,"loginShell":null,"privateKey":null,"interactive":null,)"
      R"("loginCredentialsId":null,"reuseSession":null,"monitorEnabled":true,"initShellEnabled":false,"created_at":")" +
      reply["created_at"].get<std::string>() + R"(","updated_at":")" + reply["updated_at"].get<std::string>() + R"("})";
  EXPECT_EQ(text(reply), expected);
  EXPECT_EQ(reply["id"], *before[0][0]);
  EXPECT_THAT(reply["created_at"].get<std::string>(), ::testing::EndsWith("Z"));
  // The node moved; its old group, left empty, went with an entry.
  EXPECT_EQ(ok("session_find", text(Json{{"id", id}}))["groupName"], "Other");
  EXPECT_EQ(rows(R"(SELECT "entity_type" FROM "deletion_log")"), (Rows{{"group"}}));
}

TEST_F(SshSessions, UpdateWithoutAnSshRowUndoesTheNodeUpdate) {
  const std::string id = ok("session_add", R"({"sessionDto":{"sessionName":"bare","groupName":"G","type":4}})").get<std::string>();
  Json dto = minimal_dto();
  dto["groupName"] = "Elsewhere";
  EXPECT_EQ(err("ssh_session_upd", text(Json{{"sessionId", id}, {"sshSessionDto", dto}})), "ssh session[" + id + "]不存在");
  EXPECT_EQ(rows(R"(SELECT "session_name","type","updated_at" FROM "session")"), (Rows{{"bare", "4", std::nullopt}}));
  EXPECT_EQ(rows(R"(SELECT "name" FROM "group")"), (Rows{{"G"}}));
  EXPECT_EQ(count("deletion_log"), 0);
}

// ---- lookups ----

class SshLookups : public SshSessions {
 protected:
  void SetUp() override {
    SshSessions::SetUp();
    sql(group_row("g", "Servers", 1) + session_row({"s", "g", "web"}) +
        ssh_row("r", "s", "10.0.0.5", 22, R"("username","pwd","private_key","interactive")",
                R"('own','own-token','own-key',0)") +
        R"(INSERT INTO "login_credentials" ("id","name","username","pwd","private_key","interactive","auth_type","created_at") VALUES ('c','cred','shared','cred-token','cred-key',1,1,'2025-01-01T00:00:00+00:00');)");
  }
  Json find(const std::string& id) { return ok("ssh_session_find", text(Json{{"sessionId", id}})); }
  Json params(const std::string& id) { return ok("ssh_session_get_ssh_connect_params", text(Json{{"sessionId", id}})); }
};

TEST_F(SshLookups, TheRecordHasItsTwentyFourKeysInOrder) {
  EXPECT_EQ(text(params("s")),
            R"({"sessionId":"s","sessionName":"web","proxyType":{"type":"direct"},"jumpHostId":null,"ttyType":"1",)"
            R"("ip":"10.0.0.5","port":22,"username":"own","pwd":"own-token","privateKey":"own-key","interactive":false,)"
            R"("authType":0,"groupName":"Servers","forwards":null,"x11":false,"agentForward":false,"inactivityTimeout":null,)"
            R"("keepaliveMax":null,"keepaliveInterval":null,"monitorEnabled":true,"initShellEnabled":true,"loginShell":null,)"
            R"("loginCredentialsId":null,"reuseSession":null})");
  EXPECT_EQ(find("s"), params("s"));
}

TEST_F(SshLookups, ALoginCredentialReplacesTheRowsLoginOnlyForConnecting) {
  sql(R"(UPDATE "ssh_session" SET "auth_type" = 3, "login_credentials_id" = 'c';)");
  const Json connect = params("s");
  EXPECT_EQ(connect["username"], "shared");
  EXPECT_EQ(connect["pwd"], "cred-token");
  EXPECT_EQ(connect["privateKey"], "cred-key");
  EXPECT_EQ(connect["interactive"], true);
  EXPECT_EQ(connect["authType"], 1);
  EXPECT_EQ(connect["loginCredentialsId"], "c");
  const Json own = find("s");
  EXPECT_EQ(own["username"], "own");
  EXPECT_EQ(own["pwd"], "own-token");
  EXPECT_EQ(own["authType"], 3);

  // The shared source the connection code reads gives the same login.
  service::SshSessionRecordSource source(service::db::Handle::published());
  auto stored = source.get_ssh_connect_params("s");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->username, "shared");
  EXPECT_EQ((*stored)->auth_type, 1);
  EXPECT_EQ((*stored)->pwd, "cred-token");
  EXPECT_EQ(source.get_ssh_connect_params("nope").value(), std::nullopt);
  auto credential = source.find_login_credential("c");
  ASSERT_TRUE(credential.has_value() && credential->has_value());
  EXPECT_EQ((*credential)->private_key, "cred-key");
  EXPECT_EQ(source.find_login_credential("nope").value(), std::nullopt);
}

TEST_F(SshLookups, MissingPartsAreReportedInLookupOrder) {
  sql(session_row({"bare", "g", "bare", 4}) + ssh_row("orphan-row", "no-node", "h", 22));
  struct Case {
    std::string fix;  // SQL run first
    std::string session;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "bare", "ssh session[bare]不存在"},
      {"", "nothing", "ssh session[nothing]不存在"},
      {"", "no-node", "session[no-node]不存在"},
      {R"(UPDATE "ssh_session" SET "auth_type" = 3 WHERE "id" = 'r';)", "s", "凭证不存在"},
      {R"(UPDATE "ssh_session" SET "login_credentials_id" = '' WHERE "id" = 'r';)", "s", "凭证不存在"},
      {R"(UPDATE "ssh_session" SET "login_credentials_id" = 'gone' WHERE "id" = 'r';)", "s", "凭证不存在"},
      {R"(UPDATE "ssh_session" SET "auth_type" = 3, "proxy_type" = 7 WHERE "id" = 'r';)", "s", "凭证不存在"},
      {R"(UPDATE "ssh_session" SET "auth_type" = 0 WHERE "id" = 'r';)", "s", "Invalid ProxyType value"},
      {R"(UPDATE "ssh_session" SET "proxy_type" = 0, "forwards" = 'not json' WHERE "id" = 'r';)", "s", "forwards"},
  };
  for (const auto& c : cases) {
    if (!c.fix.empty()) sql(c.fix);
    EXPECT_THAT(err("ssh_session_get_ssh_connect_params", text(Json{{"sessionId", c.session}})), HasSubstr(c.text))
        << c.fix;
  }
  EXPECT_EQ(err("ssh_session_find", text(Json{{"sessionId", "bare"}})), "ssh session[bare]不存在");
  EXPECT_EQ(err("ssh_session_get_port_forward_list", text(Json{{"sessionId", "bare"}})), "ssh session[bare]不存在");
}

TEST_F(SshLookups, ADanglingCredentialIsIgnoredUnlessTheSessionUsesIt) {
  sql(R"(UPDATE "ssh_session" SET "login_credentials_id" = 'gone';)");
  EXPECT_EQ(params("s")["username"], "own");
  EXPECT_EQ(params("s")["loginCredentialsId"], "gone");
}

TEST_F(SshLookups, StoredRoutesAndFlagsByTable) {
  struct Case {
    std::string set;
    Json proxy;
    Json jump_host_id;
  };
  const std::vector<Case> cases = {
      {R"("proxy_type" = 3, "jump_host_id" = NULL)", {{"type", "direct"}}, nullptr},
      {R"("proxy_type" = 3, "jump_host_id" = 'hop')", {{"type", "jumpHost"}, {"jumpHostId", "hop"}}, "hop"},
      {R"("proxy_type" = 0, "jump_host_id" = 'hop')", {{"type", "direct"}}, "hop"},
      {R"("proxy_type" = 1, "http_proxy_host" = 'p', "http_proxy_port" = 8080, "proxy_username" = 'u', "proxy_pwd" = NULL)",
       {{"type", "http"}, {"host", "p"}, {"port", 8080}},
       nullptr},
      {R"("proxy_type" = 1, "http_proxy_host" = NULL, "http_proxy_port" = NULL)", {{"type", "http"}, {"host", ""}, {"port", 0}}, nullptr},
      // A password written before proxy passwords were encrypted reads as it is.
      {R"("proxy_type" = 2, "socket_proxy_host" = 's', "socket_proxy_port" = 1080, "proxy_username" = 'u', "proxy_pwd" = 'legacy clear')",
       {{"type", "socket"}, {"host", "s"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", "legacy clear"}}}},
       nullptr},
      {R"("proxy_type" = 2, "socket_proxy_host" = 's', "socket_proxy_port" = 1080, "proxy_username" = 'u', "proxy_pwd" = 'QUJDREVGR0hJSktMTU5PUA==')",
       {{"type", "socket"}, {"host", "s"}, {"port", 1080}, {"auth", {{"username", "u"}, {"password", "QUJDREVGR0hJSktMTU5PUA=="}}}},
       nullptr},
  };
  for (const auto& c : cases) {
    sql(R"(UPDATE "ssh_session" SET "jump_host_id" = NULL, "proxy_username" = NULL, "proxy_pwd" = NULL, )" + c.set + ";");
    const Json record = find("s");
    EXPECT_EQ(record["proxyType"], c.proxy) << c.set;
    EXPECT_EQ(record["jumpHostId"], c.jump_host_id) << c.set;
  }
  sql(R"(UPDATE "ssh_session" SET "monitor_enabled" = 0, "init_shell_enabled" = NULL, "reuse_session" = 1, "interactive" = NULL;)");
  const Json record = find("s");
  EXPECT_EQ(record["monitorEnabled"], false);
  EXPECT_EQ(record["initShellEnabled"], true);
  EXPECT_EQ(record["reuseSession"], true);
  EXPECT_TRUE(record["interactive"].is_null());
}

TEST_F(SshLookups, ForwardListIsTheStoredValue) {
  EXPECT_TRUE(ok("ssh_session_get_port_forward_list", R"({"sessionId":"s"})").is_null());
  sql(R"(UPDATE "ssh_session" SET "forwards" = '[]';)");
  EXPECT_EQ(ok("ssh_session_get_port_forward_list", R"({"sessionId":"s"})"), Json::array());
  sql(R"(UPDATE "ssh_session" SET "forwards" = '{"z":1,"a":{"k":[1,2]}}';)");
  EXPECT_EQ(text(ok("ssh_session_get_port_forward_list", R"({"sessionId":"s"})")), R"({"z":1,"a":{"k":[1,2]}})");
}

// ---- secrets ----

TEST_F(SshSessions, EncryptAndDecryptRoundTrip) {
  remember_secret("pässwörd-密码");
  const std::string empty = encrypt("");
  EXPECT_EQ(empty.size(), 44u);
  EXPECT_EQ(ok("ssh_session_decrypt", text(Json{{"ciphertext", empty}})), "");
  const std::string a = encrypt("pässwörd-密码");
  const std::string b = encrypt("pässwörd-密码");
  EXPECT_NE(a, b);
  for (const auto& token : {a, b}) EXPECT_EQ(ok("ssh_session_decrypt", text(Json{{"ciphertext", token}})), "pässwörd-密码");
}

TEST_F(SshSessions, DecryptRefusesWhatIsNotOurTokenWithOneText) {
  const std::string token = encrypt("pässwörd-密码");
  const std::vector<std::string> refused = {
      utils::aes_encrypt("another key text", "pässwörd-密码"),
      token.substr(0, 24),
      token.substr(0, token.size() - 4),
      "not base64 at all",
      "",
      utils::aes_encrypt(build_settings::kSessionSecretKey, std::string("\xff\xfe", 2)),
  };
  for (const auto& bad : refused) {
    const std::string refusal = err("ssh_session_decrypt", text(Json{{"ciphertext", bad}}));
    EXPECT_EQ(refusal, "解密失败") << bad;
  }
}

TEST_F(SshSessions, ChangePasswordStoresATokenAndStampsOnlyTheRow) {
  remember_secret("brand-new-pass");
  const std::string id = add(minimal_dto());
  EXPECT_TRUE(ok("ssh_change_pwd", text(Json{{"sessionId", "unknown"}, {"pwd", "brand-new-pass"}})).is_null());
  const int before = notifications();
  EXPECT_TRUE(ok("ssh_change_pwd", text(Json{{"sessionId", id}, {"pwd", ""}})).is_null());
  EXPECT_GT(notifications(), before);
  const Rows stored = row_of(id, R"("pwd","updated_at")");
  ASSERT_TRUE(stored[0][0].has_value());
  EXPECT_EQ(ok("ssh_session_decrypt", text(Json{{"ciphertext", *stored[0][0]}})), "");
  EXPECT_TRUE(stored[0][1].has_value());
  EXPECT_EQ(scalar(R"(SELECT "updated_at" FROM "session" WHERE "id" = )" + q(id)), std::nullopt);

  ok("ssh_change_pwd", text(Json{{"sessionId", id}, {"pwd", "brand-new-pass"}}));
  const std::string token = ok("ssh_session_find", text(Json{{"sessionId", id}}))["pwd"].get<std::string>();
  EXPECT_NE(token, "brand-new-pass");
  EXPECT_EQ(ok("ssh_session_decrypt", text(Json{{"ciphertext", token}})), "brand-new-pass");
  EXPECT_EQ(err("ssh_change_pwd", R"({"pwd":"x"})"),
            "invalid args `sessionId` for command `ssh_change_pwd`: command ssh_change_pwd missing required key sessionId");
}

}  // namespace
}  // namespace sessions_test
