// The open requests as the terminal commands read them.
#include <gtest/gtest.h>

#include "module/dto/ssh_param_json.hpp"
#include "service/terminal/terminal_service_dto.hpp"
#include "unit/dispatch/calls.hpp"
#include "unit/terminal/fakes.hpp"

namespace {

using nlohmann::ordered_json;

template <class T>
std::expected<T, std::string> read(const std::string& text) {
  return utils::json::from_value<T>(ordered_json::parse(text));
}

struct Case {
  const char* json;
  const char* error;  // empty: read
};

// Duplicate keys only survive in JSON text (a parsed tree has merged them), so those cases are read
// from text; the message then carries a position.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (std::string_view(c.error).starts_with("duplicate field")) {
      auto got = utils::json::from_text<T>(c.json);
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
      continue;
    }
    auto got = read<T>(c.json);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(TerminalRequests, TtySize) {
  expect_cases<module::TtySize>({
      {R"({"cols":120,"rows":40,"width":0,"height":0,"extra":1})", ""},
      {"[120,40,0,0]", ""},
      {R"({"cols":-1,"rows":40,"width":0,"height":0})", ""},
      {R"({"cols":120,"rows":40,"width":0})", "missing field `height`"},
      {"[120,40,0]", "invalid length 3, expected struct TtySize with 4 elements"},
      {"[120,40,0,0,0]", "invalid length 5, expected fewer elements in array"},
      {R"({"cols":80.5,"rows":40,"width":0,"height":0})", "invalid type: floating point `80.5`, expected i32"},
  });
}

TEST(TerminalRequests, SshConnectRequest) {
  const char* minimal = R"({"channelId":"c","sessionId":"s","ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})";
  expect_cases<module::InitSshConnectDto>({
      {minimal, ""},
      {R"({"ip":"h","port":22,"jump_host":{},"channelId":"c","sessionId":"s","ttySize":[80,24,0,0],"proxyType":{"type":"direct"},"pwd":null})",
       ""},
      {R"({"channelId":"c","proxyType":{"type":"direct"}})", "missing field `ttySize`"},
      {R"(["c",[80,24,0,0],"s",null,null,null,null,null,{"type":"direct"}])", ""},
      {R"(["c",[80,24,0,0],"s",null,null,null,null,null])",
       "invalid length 8, expected struct InitSshConnectDto with 9 elements"},
      {R"(["c",[80,24,0,0],"s",null,null,null,null,null,{"type":"direct"},1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"channelId":"c","sessionId":"s","ttySize":[80,24,0,0],"proxyType":{"type":"direct"},"x11":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"channelId":"c","sessionId":"s","sessionId":"t","ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})",
       "duplicate field `sessionId`"},
  });
  auto read_min = read<module::InitSshConnectDto>(minimal);
  ASSERT_TRUE(read_min);
  EXPECT_FALSE(read_min->pwd);
  EXPECT_FALSE(read_min->x11);
}

TEST(TerminalRequests, TestConnectRequestFillsItsSecondKeyFromTheArrayOnly) {
  auto object = read<module::InitTestConnectSshConnectDto>(
      R"({"proxyType":{"type":"direct"},"privateKey":"k","ip":"h","port":22,"authType":1,"ttySize":[10,10,100,100]})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->private_key, "k");
  EXPECT_FALSE(object->private_key_2);
  auto array = read<module::InitTestConnectSshConnectDto>(
      R"([{"type":"direct"},null,"h",22,null,null,"k7",null,null,null,1,null,null,[10,10,100,100],null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->private_key_2, "k7");
}

TEST(TerminalRequests, LocalRequestTakesEitherKeyOfAField) {
  expect_cases<service::InitConnectDto>({
      {R"({"channelId":"c","sessionId":"s","ttySize":[80,24,0,0]})", ""},
      {R"({"channel_id":"c","session_id":"s","tty_size":[80,24,0,0],"other":[1]})", ""},
      {R"({"channelId":"c","session_id":"s","ttySize":[80,24,0,0]})", ""},
      {R"(["c","s",[80,24,0,0]])", ""},
      {R"({"channelId":"c","sessionId":"s"})", "missing field `tty_size`"},
      {R"({"channelId":"c","ttySize":[80,24,0,0]})", "missing field `session_id`"},
      {R"({"channelId":"c","sessionId":"s","session_id":"t","ttySize":[80,24,0,0]})", "duplicate field `session_id`"},
      {R"({"channelId":1,"sessionId":"s","ttySize":[80,24,0,0]})", "invalid type: integer `1`, expected a string"},
      {R"(["c","s"])", "invalid length 2, expected struct InitConnectDto with 3 elements"},
      {R"("c")", "invalid type: string \"c\", expected struct InitConnectDto"},
  });
  auto snake = read<service::InitConnectDto>(R"({"channel_id":"c","session_id":"s","tty_size":[120,40,0,0]})");
  ASSERT_TRUE(snake);
  EXPECT_EQ(snake->session_id, "s");
  EXPECT_EQ(snake->tty_size.cols, 120);
}

TEST(TerminalRequests, TelnetRequest) {
  expect_cases<service::InitTelnetConnectDto>({
      {R"({"sessionId":"s","channelId":"c","ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})", ""},
      {R"({"session_id":"s","channel_id":"c","tty_size":[80,24,0,0],"proxyType":{"type":"socket","host":"p","port":1080},"initSshConnectDto":5})",
       ""},
      {R"(["c",[80,24,0,0],"s",null,{"type":"direct"}])", ""},
      {R"({"sessionId":"s","channelId":"c","ttySize":[80,24,0,0]})", "missing field `proxyType`"},
      {R"({"sessionId":"s","channelId":"c","tty_size":[80,24,0,0],"ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})",
       "duplicate field `tty_size`"},
      {R"({"sessionId":"s","channelId":"c","ttySize":[80,24,0,0],"proxyType":{"type":"direct"},"init_ssh_connect_dto":5})",
       "invalid type: integer `5`, expected struct InitSshConnectDto"},
      {R"(["c",[80,24,0,0],"s",null])", "invalid length 4, expected struct InitTelnetConnectDto with 5 elements"},
  });
}

TEST(TerminalRequests, TerminalOpenNamesTheRequestBeforeTheChannel) {
  terminal_test::Rig rig;
  struct Call {
    const char* command;
    const char* args;
    const char* error;
  };
  for (const auto& c : std::vector<Call>{
           {"terminal_open", R"({"initDto":{"channelId":"c"},"channelId":5})",
            "invalid args `initDto` for command `terminal_open`: missing field `ttySize`"},
           {"terminal_open", R"({"channelId":"abc"})",
            "invalid args `initDto` for command `terminal_open`: command terminal_open missing required key initDto"},
           {"local_terminal_open", R"({"initConnectDto":{"channelId":"c","sessionId":"s"},"channelId":"x"})",
            "invalid args `initConnectDto` for command `local_terminal_open`: missing field `tty_size`"},
           {"telnet_terminal_open", R"({"initConnectDto":{"channelId":"c","sessionId":"s","ttySize":[1,1,0,0],"proxyType":{"type":"direct"}},"channelId":"x"})",
            "invalid args `channelId` for command `telnet_terminal_open`: unsupported token format"},
       }) {
    auto answer = norvik_test::call(rig.dispatcher, c.command, std::string(c.args));
    ASSERT_TRUE(answer && answer->rejected());
    EXPECT_EQ(answer->value, c.error);
  }
  EXPECT_TRUE(rig.started.empty());
}

}  // namespace
