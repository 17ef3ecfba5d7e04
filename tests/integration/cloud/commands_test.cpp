/*
 * Sends each cloud command through the dispatcher and checks both ends: the HTTP request the
 * server recorded and the answer or rejection the caller gets. Replies are scripted per path, so a
 * test decides the status, headers and body a command meets. The tests cover requests, answers,
 * refused statuses, bad tokens and arguments, malformed replies and timeouts in turn. Logged
 * errors are checked alongside, because some failures must be logged, others must not, and a token
 * must not show up in the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands_env.hpp"

namespace {

using cloud_fixture::Reply;
using cloud_test::CloudCommands;
using namespace std::chrono_literals;

Reply body(std::string text, int status = 200) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(text)};
}
const std::string kOkNull = R"({"code":200,"message":"ok","data":null})";

TEST_F(CloudCommands, EachCommandSendsItsRequest) {
  // One command with its JSON arguments, and the request that must reach the server. The target
  // includes the query string.
  struct Row {
    std::string command, args, method, target;
    // No value and an empty string differ: server_bindEmail is called with an empty token and must
    // still send the header, with nothing in it.
    std::optional<std::string> auth;  // none: no Authentication header
    std::string body, content_type;
  };
  // Query values are form-encoded: a blank becomes '+', so a real '+' must become %2B, and "a b&c"
  // turns into "a+b%26c". Bodies are written from known fields in a fixed order, not passed
  // through: server_emailLogin drops "extra" and puts email before code. server_bindEmail drops
  // curEmailCode, which server_changeEmail sends.
  const std::vector<Row> rows = {
      {"server_getTicket", "{}", "GET", "/api/WeChat/ticket", {}, "", ""},
      {"server_wechatLogin", R"({"scene":"a b&c"})", "POST", "/user/wechatLogin?scene=a+b%26c", {}, "", ""},
      {"server_sendLoginCode", R"({"email":"x+y@z.cn","type":-5})", "POST", "/user/sendLoginCode?email=x%2By%40z.cn&type=-5", {}, "", ""},
      {"server_emailLogin", R"({"emailLoginDto":{"code":"1","email":"e@x","extra":1}})", "POST", "/user/emailLogin", {},
       R"({"email":"e@x","code":"1"})", "application/json"},
      {"server_change_nickname", R"({"nickname":"张 三","token":"tk"})", "POST",
       "/user/changeNickname?nickname=%E5%BC%A0+%E4%B8%89", "tk", "", ""},
      {"server_changeEmail", R"({"changeEmailDto":{"email":"n@x","code":"1","curEmailCode":"2"},"token":"tk"})", "POST",
       "/user/changeEmail", "tk", R"({"email":"n@x","code":"1","curEmailCode":"2"})", "application/json"},
      {"server_bindEmail", R"({"bindEmailDto":{"email":"n@x","code":"1","curEmailCode":"2"},"token":""})", "POST",
       "/user/bindEmail", "", R"({"email":"n@x","code":"1"})", "application/json"},
      {"server_getUserInfo", R"({"token":"tk"})", "GET", "/user/info", "tk", "", ""},
      {"server_ai_cmd", R"({"token":"tk","question":"??列出 目录"})", "GET",
       "/api/ai/cmd?question=%3F%3F%E5%88%97%E5%87%BA+%E7%9B%AE%E5%BD%95", "tk", "", ""},
      {"server_ai_translation", R"({"token":"kbzcmjgzlIlmpm","question":""})", "GET", "/api/ai/translation?question=",
       "kbzcmjgzlIlmpm", "", ""},
      {"server_getAiQuantityUsed", R"({"token":"tk"})", "GET", "/api/ai/quantityUsed", "tk", "", ""},
      {"server_get_version_list", R"({"clientVersion":"2.0.2+a b"})", "GET", "/api/app/versions?clientVersion=2.0.2%2Ba+b",
       {}, "", ""},
  };
  for (const auto& row : rows) {
    // The record is emptied for each row, so the check for exactly one request also catches a
    // command that sends two.
    cloud_.server().clear_record();
    // Replies are scripted by path, so the query string is cut off the expected target first. The
    // version list gets an empty list, the others a null.
    cloud_.script(cloud_fixture::Recorded{.target = row.target}.path(), body(row.command == "server_get_version_list"
                                                                                 ? R"({"code":200,"message":"ok","data":[]})"
                                                                                 : kOkNull));
    const std::string answer = ask(row.command, row.args);
    EXPECT_EQ(answer.rfind("rejected", 0), std::string::npos) << row.command << ": " << answer;
    const auto seen = cloud_.requests();
    ASSERT_EQ(seen.size(), 1u) << row.command;
    EXPECT_EQ(seen[0].method, row.method) << row.command;
    EXPECT_EQ(seen[0].target, row.target) << row.command;
    EXPECT_EQ(seen[0].header("Authentication"), row.auth) << row.command;
    // The token travels in a header named Authentication; the usual Authorization header must stay
    // absent.
    EXPECT_FALSE(seen[0].header("Authorization")) << row.command;
    EXPECT_EQ(seen[0].body, row.body) << row.command;
    EXPECT_EQ(seen[0].content_type(), row.content_type) << row.command;
    // An Expect header would ask the server for a go-ahead before the body is sent.
    EXPECT_FALSE(seen[0].header("Expect")) << row.command;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(CloudCommands, AnswersAsTheUiReadsThem) {
  cloud_.script("/api/WeChat/ticket",
                body(R"({"code":200,"message":"","data":{"scene":"s","expire_seconds":600,"url":"u","ticket":"t","x":1}})"));
  // Unknown fields such as "x" are dropped, and the order is that of the answer type, not of the
  // reply.
  EXPECT_EQ(ask("server_getTicket"), R"({"ticket":"t","url":"u","expire_seconds":600,"scene":"s"})");
  cloud_.script("/user/info", body(R"({"code":200,"message":"","data":{"roles":[],"nickname":"n"}})"));
  // Fields missing from the reply come back as null instead of being left out, so the caller finds
  // the same keys each time.
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"t"})"), R"({"nickname":"n","email":null,"avatar":null,"roles":[]})");
  cloud_.script("/api/ai/cmd", body(R"({"code":200,"message":"","data":{"data":"x"}})"));
  EXPECT_EQ(ask("server_ai_cmd", R"({"token":"t","question":"q"})"), R"({"maxCount":null,"curCount":null,"data":"x"})");
  cloud_.script("/user/emailLogin", body(R"({"code":200,"message":"","data":"tok"})"));
  // The argument may also be an array, read by position: email, then code.
  EXPECT_EQ(ask("server_emailLogin", R"({"emailLoginDto":["e","c"]})"), R"("tok")");
  cloud_.script("/user/wechatLogin", body(R"({"code":200,"message":""})"));
  // A reply without "data" answers null, as one with a null there does.
  EXPECT_EQ(ask("server_wechatLogin", R"({"scene":"s"})"), "null");
  cloud_.script("/api/app/versions",
                body(R"({"code":200,"message":"","data":[{"version":"2","notes":"b","pubDate":"d2"},["1","a","d1"]]})"));
  // Release entries may be objects or arrays too, and keep the order in which the server sent
  // them.
  EXPECT_EQ(ask("server_get_version_list", R"({"clientVersion":"1"})"),
            R"([{"version":"2","notes":"b","pubDate":"d2"},{"version":"1","notes":"a","pubDate":"d1"}])");
  cloud_.script("/api/app/versions", body(R"({"code":200,"message":""})"));
  EXPECT_EQ(ask("server_get_version_list", R"({"clientVersion":"1"})"), "null");
  // The fixture's own happy path: a scene answers at its third poll.
  EXPECT_EQ(ask("server_wechatLogin", R"({"scene":"q"})"), "null");
  EXPECT_EQ(ask("server_wechatLogin", R"({"scene":"q"})"), "null");
  // The scripted reply for this path was spent on scene "s", so these three polls reach the
  // server's built-in behaviour. The token it hands out is then good for the user info request
  // below.
  EXPECT_EQ(ask("server_wechatLogin", R"({"scene":"q"})"), R"("wx-token-q")");
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"wx-token-q"})"),
            R"({"nickname":"微信用户","email":null,"avatar":null,"roles":["user"]})");
}

TEST_F(CloudCommands, StatusRefusals) {
  const std::string ok_envelope = R"({"code":200,"message":"ok","data":null})";
  struct Row {
    std::string command, args, path, expect;
  };
  // The scripted reply is a good envelope under HTTP status 500, so the result shows which of the
  // two a command goes by. The first five reject with the status text, server_emailLogin rejects
  // with a message of its own, and the last six ignore the status and answer from the envelope.
  const std::vector<Row> rows = {
      {"server_getTicket", "{}", "/api/WeChat/ticket", "rejected: HTTP Error 500: Internal Server Error"},
      {"server_wechatLogin", R"({"scene":"s"})", "/user/wechatLogin", "rejected: HTTP Error 500: Internal Server Error"},
      {"server_getUserInfo", R"({"token":"t"})", "/user/info", "rejected: HTTP Error 500: Internal Server Error"},
      {"server_changeEmail", R"({"changeEmailDto":["a","b","c"],"token":"t"})", "/user/changeEmail",
       "rejected: HTTP Error 500: Internal Server Error"},
      {"server_getAiQuantityUsed", R"({"token":"t"})", "/api/ai/quantityUsed", "rejected: HTTP Error 500: Internal Server Error"},
      {"server_emailLogin", R"({"emailLoginDto":["a","b"]})", "/user/emailLogin", "rejected: 邮箱验证失败"},
      {"server_sendLoginCode", R"({"email":"a","type":0})", "/user/sendLoginCode", "null"},
      {"server_change_nickname", R"({"nickname":"n","token":"t"})", "/user/changeNickname", "null"},
      {"server_bindEmail", R"({"bindEmailDto":["a","b"],"token":"t"})", "/user/bindEmail", "null"},
      {"server_ai_cmd", R"({"token":"t","question":"q"})", "/api/ai/cmd", "null"},
      {"server_ai_translation", R"({"token":"t","question":"q"})", "/api/ai/translation", "null"},
      {"server_get_version_list", R"({"clientVersion":"1"})", "/api/app/versions", "null"},
  };
  for (const auto& row : rows) {
    cloud_.script(row.path, body(ok_envelope, 500));
    EXPECT_EQ(ask(row.command, row.args), row.expect) << row.command;
  }
  // A refused status does not wait for a body that never comes.
  cloud_.script("/user/info", Reply{.status = 500, .body = "{}", .stall_after_headers = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"t"})"), "rejected: HTTP Error 500: Internal Server Error");
  // The server never finishes this body, so a command that read it before looking at the status
  // would hang until its time limit. The bound on elapsed time is what shows the early return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A status without a phrase.
  cloud_.script("/user/info", body("", 599));
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"t"})"), "rejected: HTTP Error 599: Unknown Error");

  cloud_.script("/user/sendLoginCode", body(""));
  // An empty body is reported in two ways: this command has its own message for it, while
  // server_bindEmail passes on the parser's error.
  EXPECT_EQ(ask("server_sendLoginCode", R"({"email":"a","type":0})"), "rejected: 接口异常");
  cloud_.script("/user/bindEmail", body(""));
  EXPECT_EQ(ask("server_bindEmail", R"({"bindEmailDto":["a","b"],"token":"t"})").rfind("rejected: EOF while parsing", 0), 0u);
  cloud_.script("/api/ai/translation", body(R"({"code":401,"message":"x"})", 401));
  // This command ignores the HTTP status, so the rejection text comes from the envelope's message
  // and not from the 401 in the status line.
  EXPECT_EQ(ask("server_ai_translation", R"({"token":"t","question":"q"})"), "rejected: x");
  cloud_.script("/user/info", body(R"({"code":500,"message":""})"));
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"t"})"), "rejected: ");
  // An empty message from the server is kept as it is, both in the rejection and in the log, and
  // no substitute text is put in.
  EXPECT_EQ(errors().back(), "");
}

TEST_F(CloudCommands, ABadTokenSendsNothing) {
  // These are raw strings, so the backslashes reach the JSON parser, which turns them into CR and
  // LF, NUL, DEL and LF. A line break let through would end the header and start another one.
  for (const std::string token : {R"(a\r\nX-Evil: 1)", R"(a\u0000b)", R"(a\u007f)", R"(\n)"}) {
    EXPECT_EQ(ask("server_getUserInfo", R"({"token":")" + token + "\"}"), "rejected: token is not a valid HTTP header value");
  }
  EXPECT_TRUE(cloud_.requests().empty());
  // Unlike argument errors, a bad token is logged, once for each of the four calls.
  EXPECT_EQ(errors().size(), 4u);
  EXPECT_EQ(errors()[0], "token is not a valid HTTP header value");
  // A tab is a valid header byte.
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"a\tb"})"), "rejected: 登录已过期");
  EXPECT_EQ(cloud_.requests().at(0).header("Authentication"), "a\tb");
}

TEST_F(CloudCommands, ArgumentErrorsSendAndLogNothing) {
  // The type 300 is out of range and 1.5 is not whole, though -5 is accepted elsewhere in these
  // tests. For server_bindEmail an extra element in an array is refused, while an extra key in an
  // object is ignored.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"server_sendLoginCode", R"({"email":"a","type":300})"},
      {"server_sendLoginCode", R"({"email":"a","type":1.5})"},
      {"server_wechatLogin", "{}"},
      {"server_emailLogin", R"({"emailLoginDto":{"code":"1"}})"},
      {"server_bindEmail", R"({"bindEmailDto":["a","b","c"],"token":"t"})"},
      {"server_getUserInfo", R"({"token":5})"},
  };
  for (const auto& [command, args] : rows) {
    const auto answer = ask(command, args);
    EXPECT_EQ(answer.rfind("rejected: invalid args `", 0), 0u) << command << " " << answer;
  }
  EXPECT_EQ(ask("server_wechatLogin", "{}"),
            "rejected: invalid args `scene` for command `server_wechatLogin`: command server_wechatLogin missing required key scene");
  EXPECT_TRUE(cloud_.requests().empty());
  // The calls fail while their arguments are read, before the service is involved, so neither the
  // server nor the error log sees them.
  EXPECT_TRUE(errors().empty());
}

TEST_F(CloudCommands, FormatFailures) {
  struct Row {
    std::string body, expect_prefix;
  };
  // The replies are read strictly: "600" is not turned into a number, a missing field is named in
  // the error, an array must have all four elements, and nothing may follow the closing brace.
  const std::vector<Row> rows = {
      {"not json", "rejected: invalid literal at line 1 column 2"},
      {R"({"code":200,"message":"","data":{"ticket":"t","url":"u","expire_seconds":"600","scene":"s"}})",
       "rejected: invalid type: string \"600\", expected i32"},
      {R"({"code":200,"message":"","data":{"ticket":"t","url":"u","expire_seconds":600}})", "rejected: missing field `scene`"},
      {R"({"code":200,"message":"","data":["t","u"]})", "rejected: invalid length 2, expected struct Ticket with 4 elements"},
      {R"({"code":200,"message":"ok"} {})", "rejected: trailing characters"},
  };
  for (const auto& row : rows) {
    cloud_.script("/api/WeChat/ticket", body(row.body));
    const auto answer = ask("server_getTicket");
    // Compared as a prefix, because some messages go on with a position in the text.
    EXPECT_EQ(answer.rfind(row.expect_prefix, 0), 0u) << answer;
  }
  // Release lists are parsed as bytes: a Latin-1 body or a byte-order mark does not decode.
  cloud_.script("/api/app/versions", Reply{200, {{"Content-Type", "application/json; charset=ISO-8859-1"}},
                                           "{\"code\":200,\"message\":\"caf\xE9\",\"data\":[]}"});
  // The byte E9 followed by a quote is not valid UTF-8, and the charset named in the header does
  // not help for this command.
  EXPECT_EQ(ask("server_get_version_list", R"({"clientVersion":"1"})").rfind("rejected: error decoding response body: ", 0), 0u);
  cloud_.script("/api/app/versions", body("\xEF\xBB\xBF{\"code\":200,\"message\":\"\",\"data\":[]}"));
  EXPECT_EQ(ask("server_get_version_list", R"({"clientVersion":"1"})").rfind("rejected: error decoding response body: ", 0), 0u);
  cloud_.script("/api/app/versions", body(R"({"code":200,"message":"","data":[{"version":"1","notes":null,"pubDate":"d"}]})"));
  // A well-formed list with a wrong field type gets the same leading text as undecodable bytes,
  // followed by the cause.
  EXPECT_EQ(ask("server_get_version_list", R"({"clientVersion":"1"})").rfind("rejected: error decoding response body: invalid type: null", 0), 0u);
  // Other replies go through their charset, and a byte-order mark is dropped.
  cloud_.script("/user/info", Reply{200, {{"Content-Type", "application/json; charset=GBK"}},
                                    "{\"code\":200,\"message\":\"\",\"data\":{\"nickname\":\"\xD6\xD0\",\"roles\":[]}}"});
  // D6 D0 is 中 in GBK, so the charset from the header was applied before the JSON was parsed. As
  // UTF-8 the same bytes would be invalid.
  EXPECT_EQ(ask("server_getUserInfo", R"({"token":"t"})"), R"({"nickname":"中","email":null,"avatar":null,"roles":[]})");
}

TEST_F(CloudCommands, TransportFailuresAreLoggedWithoutTokens) {
  auto config = cloud_test::config_for(cloud_);
  // All three limits are lowered so that both commands below give up quickly, whichever limit
  // applies to them. The fixture's service was built with its own config, so a second service and
  // dispatcher are needed.
  config.ticket_ms = 300;
  config.connect_ms = 300;
  config.total_ms = 300;
  auto quick = std::make_shared<service::server_service::ServerService>(db_.handle(), config, driver_);
  plugin::Dispatcher d;
  plugin::server_plugin::register_commands(d, quick);
  cloud_.script("/api/WeChat/ticket", Reply{.stall_before_headers = true});
  // The 30 seconds are just how long the test waits for an answer; the service's own limit of 300
  // ms should end the call long before.
  auto answer = norvik_test::call(d, "server_getTicket", "{}", 30s);
  ASSERT_TRUE(answer && answer->rejected());
  const std::string text = answer->value.get<std::string>();
  EXPECT_EQ(text.rfind("Operation timed out after ", 0), 0u) << text;
  ASSERT_EQ(errors().size(), 1u);
  // The log gets the same text as the caller, elapsed time included, and gets it once.
  EXPECT_EQ(errors()[0], text);

  cloud_.script("/user/info", Reply{.stall_before_headers = true});
  answer = norvik_test::call(d, "server_getUserInfo", R"({"token":"secret-token-123"})", 30s);
  ASSERT_TRUE(answer && answer->rejected());
  // Goes through the records of every level, not just the errors, so a token written to a debug
  // line would fail the test as well.
  for (const auto& record : capture_.records()) EXPECT_EQ(record.message.find("secret-token-123"), std::string::npos);
}

}  // namespace
