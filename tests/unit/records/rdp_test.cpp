#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/session/rdp_session_service_dto.hpp"
#include "unit/records/records_fixture.hpp"
#include "utils/json/json.hpp"

namespace records_test {
namespace {

Json rdp_dto(const Json& changes = Json::object()) {
  Json dto = {{"sessionName", "desk"}, {"groupName", "office"}, {"type", 6}, {"host", "10.0.0.7"}, {"port", 3389}};
  for (const auto& [key, value] : changes.items()) dto[key] = value;
  return dto;
}

class RdpRecords : public RecordsTest {
 protected:
  std::pair<std::string, std::string> add(const Json& dto) {
    Json id = ok("rdp_session_add", {{"dto", dto}});
    if (!id.is_string()) return {};
    Json row = one("SELECT session_id FROM rdp_session WHERE id = '" + id.get<std::string>() + "'");
    return {id.get<std::string>(), row.value("session_id", "")};
  }
};

TEST_F(RdpRecords, AddWithRequiredKeysTakesTheDefaults) {
  auto [row_id, node_id] = add(rdp_dto());
  EXPECT_TRUE(is_uuid_v4(row_id));
  EXPECT_NE(row_id, node_id);
  Json row = one("SELECT username, password, width, height, fullscreen, share_drives, share_com_ports, share_printers, "
                 "share_clipboard, audio_output_mode, microphone_mode, keyboard_hook_mode, auto_reconnect, updated_at "
                 "FROM rdp_session");
  EXPECT_EQ(row, (Json{{"username", nullptr},       {"password", nullptr},        {"width", nullptr},
                       {"height", nullptr},         {"fullscreen", 0},            {"share_drives", 0},
                       {"share_com_ports", 0},      {"share_printers", 0},        {"share_clipboard", 1},
                       {"audio_output_mode", 0},    {"microphone_mode", 0},       {"keyboard_hook_mode", 2},
                       {"auto_reconnect", 1},       {"updated_at", nullptr}}));

  Json vo = ok("rdp_session_find", {{"sessionId", node_id}});
  EXPECT_EQ(vo.dump(), Json({{"sessionId", node_id}, {"sessionName", "desk"}, {"type", 6}, {"order", nullptr},
                             {"icon", nullptr}, {"groupName", "office"}, {"host", "10.0.0.7"}, {"port", 3389},
                             {"username", nullptr}, {"password", nullptr}, {"width", nullptr}, {"height", nullptr},
                             {"fullscreen", false}, {"shareDrives", false}, {"shareComPorts", false},
                             {"sharePrinters", false}, {"shareClipboard", true}, {"audioOutputMode", 0},
                             {"microphoneMode", 0}, {"keyboardHookMode", 2}, {"autoReconnect", true}})
                           .dump());
}

TEST_F(RdpRecords, NullOptionsAreAbsentOnes) {
  auto [row_id, node_id] = add(rdp_dto({{"fullscreen", nullptr}, {"keyboardHookMode", nullptr}, {"sessionId", "ignored"}}));
  Json row = one("SELECT fullscreen, keyboard_hook_mode, session_id FROM rdp_session");
  EXPECT_EQ(row, (Json{{"fullscreen", 0}, {"keyboard_hook_mode", 2}, {"session_id", node_id}}));
}

TEST_F(RdpRecords, UpdateKeepsUnsentOptionsAndClearsUnsentTarget) {
  struct Case {
    const char* name;
    const char* column;
    Json stored;  // what the column holds after an update whose form leaves the key out
  };
  const std::vector<Case> cases = {
      {"fullscreen is kept", "fullscreen", 1},
      {"keyboard hook is kept", "keyboard_hook_mode", -1},
      {"password is cleared", "password", nullptr},
      {"username is cleared", "username", nullptr},
      {"width is cleared", "width", nullptr},
      {"height is cleared", "height", nullptr},
  };
  auto [row_id, node_id] = add(rdp_dto({{"fullscreen", true}, {"keyboardHookMode", -1}, {"password", "token"},
                                        {"username", "me"}, {"width", 1280}, {"height", 720}}));
  Json row = ok("rdp_session_upd", {{"sessionId", node_id}, {"dto", rdp_dto({{"host", "10.0.0.8"}})}});
  EXPECT_EQ(row["ip"], "10.0.0.8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one(std::string("SELECT ") + c.column + " FROM rdp_session")[c.column], c.stored);
  }
}

TEST_F(RdpRecords, ModelJsonIsStampedOnlyByUpdates) {
  auto [row_id, node_id] = add(rdp_dto({{"password", "ciphertext"}}));
  Json row = ok("rdp_session_upd", {{"sessionId", node_id}, {"dto", rdp_dto({{"password", "ciphertext"}})}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "sessionId", "ip", "port", "username", "password", "width", "height",
                                           "fullscreen", "shareDrives", "shareComPorts", "sharePrinters",
                                           "shareClipboard", "audioOutputMode", "microphoneMode", "keyboardHookMode",
                                           "autoReconnect", "created_at", "updated_at"));
  ASSERT_TRUE(row["updated_at"].is_string());
  EXPECT_EQ(row["updated_at"].get<std::string>().back(), 'Z');
  EXPECT_LE(row["created_at"].get<std::string>(), row["updated_at"].get<std::string>());
  EXPECT_EQ(row["password"], "ciphertext");
}

TEST_F(RdpRecords, AFreshRowHasNoUpdateTime) {
  add(rdp_dto());
  Json stored = one("SELECT updated_at FROM rdp_session");
  EXPECT_TRUE(stored["updated_at"].is_null());
}

TEST_F(RdpRecords, PasswordTextComesBackByteForByte) {
  const std::string text = "VGhpcyBpcyBub3QgZGVjcnlwdGVk+/= \"ü\" \\ 密码";
  auto [row_id, node_id] = add(rdp_dto({{"password", text}}));
  EXPECT_EQ(ok("rdp_session_find", {{"sessionId", node_id}})["password"], text);
  EXPECT_EQ(ok("rdp_session_upd", {{"sessionId", node_id}, {"dto", rdp_dto({{"password", text}})}})["password"], text);
  EXPECT_EQ(one("SELECT password FROM rdp_session")["password"], text);
}

TEST_F(RdpRecords, FormIsReadStrictly) {
  const std::string prefix = "invalid args `dto` for command `rdp_session_add`: ";
  struct Case {
    const char* name;
    Json dto;
    std::string error;
  };
  Json no_group = rdp_dto();
  no_group.erase("groupName");
  const std::vector<Case> cases = {
      {"port above 16 bits", rdp_dto({{"port", 70000}}), prefix + "invalid value: integer `70000`, expected u16"},
      {"fractional port", rdp_dto({{"port", 3389.5}}), prefix + "invalid type: floating point `3389.5`, expected u16"},
      {"port as text", rdp_dto({{"port", "3389"}}), prefix + "invalid type: string \"3389\", expected u16"},
      {"no group", no_group, prefix + "missing field `groupName`"},
      {"short array", Json::array({"desk"}), prefix + "invalid length 1, expected struct RdpSessionDto with 22 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused("rdp_session_add", {{"dto", c.dto}}), c.error);
  }
  EXPECT_EQ(count(R"(SELECT count(*) FROM "session")"), 0);

  // A key given twice in the form's own text.
  auto twice = utils::json::from_text<service::RdpSessionDto>(
      R"({"sessionName":"d","groupName":"g","type":6,"host":"a","host":"b","port":1})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), ::testing::StartsWith("duplicate field `host`"));
}

TEST_F(RdpRecords, MissingRecordsAreNamed) {
  const std::string lonely = make_node("lonely", "office", 6);
  EXPECT_EQ(rejected("rdp_session_upd", {{"sessionId", lonely}, {"dto", rdp_dto({{"sessionName", "renamed"}})}}),
            "rdp session[" + lonely + "]不存在");
  EXPECT_EQ(one(R"(SELECT session_name FROM "session")")["session_name"], "lonely");
  exec("INSERT INTO rdp_session (id, session_id, ip, port, created_at) "
       "VALUES ('r1', 'ghost', 'h', 3389, '2025-01-01T00:00:00+00:00')");
  EXPECT_EQ(rejected("rdp_session_find", {{"sessionId", "ghost"}}), "session[ghost]不存在");
  EXPECT_EQ(rejected("rdp_session_find", {{"sessionId", "nobody"}}), "rdp session[nobody]不存在");
  EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", "nobody"}}), "rdp session[nobody]不存在");
}

TEST_F(RdpRecords, NodeWithoutGroupHasNoGroupName) {
  auto [row_id, node_id] = add(rdp_dto());
  exec(R"(PRAGMA foreign_keys=OFF; DELETE FROM "group"; PRAGMA foreign_keys=ON;)");
  Json vo = ok("rdp_session_find", {{"sessionId", node_id}});
  EXPECT_TRUE(vo["groupName"].is_null());
  EXPECT_EQ(vo["sessionId"], node_id);
}

class RdpUpdateFails : public RdpRecords {
 protected:
  std::vector<std::string> triggers() const override {
    return {"CREATE TRIGGER refuse_rdp_update BEFORE UPDATE ON rdp_session BEGIN "
            "SELECT RAISE(ABORT, 'rdp update refused'); END;"};
  }
};

TEST_F(RdpUpdateFails, LeavesTheNodeAsItWas) {
  auto [row_id, node_id] = add(rdp_dto());
  EXPECT_EQ(rejected("rdp_session_upd", {{"sessionId", node_id}, {"dto", rdp_dto({{"groupName", "elsewhere"}})}}),
            "rdp update refused");
  EXPECT_EQ(one(R"(SELECT g.name FROM "session" s JOIN "group" g ON g.id = s.group_id)")["name"], "office");
  EXPECT_EQ(count(R"(SELECT count(*) FROM "group")"), 1);
}

}  // namespace
}  // namespace records_test
