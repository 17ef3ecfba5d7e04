// Value kinds of the JSON forms, the list reader, and the records beside the models: PrivateKey,
// COption and the settings sections.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entity/entities/cmd.hpp"
#include "entity/entities/config.hpp"
#include "entity/entities/docker_session.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "fixture.hpp"
#include "utils/uuid.hpp"

namespace {

namespace e = entity::entities;
using nlohmann::ordered_json;

const std::string kSsh =
    R"({"id":"i","sessionId":"s","proxyType":0,"ip":"h","authType":0,"x11":false,"agentForward":false,"created_at":"2025-03-17T08:05:09Z","port":22)";
const std::string kTelnet =
    R"({"id":"t","sessionId":"s","ip":"h","port":23,"proxyType":0,"created_at":"2025-03-17T08:05:09Z")";
const std::string kDocker = R"({"id":"d","sessionId":"s","ip":"h","proxyType":0,"created_at":"2025-03-17T08:05:09Z")";
const std::string kCredential = R"({"id":"c","name":"n","username":"u","created_at":"2025-03-17T08:05:09Z")";
const std::string kRule = R"({"id":"p","sessionId":"s","forwardType":1,"status":1,"created_at":"2025-03-17T08:05:09Z")";
const std::string kShell = R"({"id":"l","sessionId":"s","command":"c","cwd":"/","created_at":"2025-03-17T08:05:09Z")";

// Reads `base` with `"key":value` appended as the last member: "ok" or the message without its
// position, which must be just behind the value.
template <class M>
std::string with(const std::string& base, const std::string& key, const std::string& value) {
  const std::string text = base + ",\"" + key + "\":" + value + "}";
  auto read = entity::from_json_text<M>(text);
  if (read) return "ok";
  const std::string at = " at line 1 column " + std::to_string(text.size() - 1);
  if (!read.error().ends_with(at)) return read.error() + " (position?)";
  return read.error().substr(0, read.error().size() - at.size());
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonKinds, ValuesOfEveryKind) {
  struct Case {
    std::string name;
    std::function<std::string()> read;
    std::string expected;
  };
  using Ssh = e::ssh_session::Model;
  using Telnet = e::telnet_session::Model;
  using Docker = e::docker_session::Model;
  using Credential = e::login_credentials::Model;
  using Rule = e::port_forwarding::Model;
  using Shell = e::local_shell_session::Model;
  const std::string ssh = kSsh.substr(0, kSsh.size() - std::string(R"(,"port":22)").size());
  const Case cases[] = {
      {"u16 top", [&] { return with<Ssh>(ssh, "port", "65535"); }, "ok"},
      {"u16 above", [&] { return with<Ssh>(ssh, "port", "65536"); }, "invalid value: integer `65536`, expected u16"},
      {"u16 negative", [&] { return with<Ssh>(ssh, "port", "-1"); }, "invalid value: integer `-1`, expected u16"},
      {"u16 with a fraction", [&] { return with<Ssh>(ssh, "port", "22.0"); },
       "invalid type: floating point `22.0`, expected u16"},
      {"u16 as a string", [&] { return with<Ssh>(ssh, "port", "\"22\""); },
       "invalid type: string \"22\", expected u16"},
      {"u16 with an exponent", [&] { return with<Ssh>(ssh, "port", "2e1"); },
       "invalid type: floating point `20.0`, expected u16"},
      {"i32 proxy port negative", [&] { return with<Telnet>(kTelnet, "httpProxyPort", "-1"); }, "ok"},
      {"i32 proxy port above", [&] { return with<Telnet>(kTelnet, "httpProxyPort", "3000000000"); },
       "invalid value: integer `3000000000`, expected i32"},
      {"u32 proxy port negative", [&] { return with<Telnet>(kTelnet, "socketProxyPort", "-1"); },
       "invalid value: integer `-1`, expected u32"},
      {"u32 proxy port top", [&] { return with<Telnet>(kTelnet, "socketProxyPort", "4294967295"); }, "ok"},
      {"u32 proxy port above", [&] { return with<Telnet>(kTelnet, "socketProxyPort", "4294967296"); },
       "invalid value: integer `4294967296`, expected u32"},
      // The Docker port is a u16 everywhere: a stored 40000 exports and imports again.
      {"docker port 40000", [&] { return with<Docker>(kDocker, "port", "40000"); }, "ok"},
      {"docker port negative", [&] { return with<Docker>(kDocker, "port", "-1"); },
       "invalid value: integer `-1`, expected u16"},
      {"u8 top", [&] { return with<Credential>(kCredential, "authType", "255"); }, "ok"},
      {"u8 above", [&] { return with<Credential>(kCredential, "authType", "256"); },
       "invalid value: integer `256`, expected u8"},
      {"host as a number", [&] { return with<Rule>(kRule, "host", "8080"); },
       "invalid type: integer `8080`, expected a string"},
      {"optional text null", [&] { return with<Rule>(kRule, "host", "null"); }, "ok"},
      {"i16 as a boolean", [&] { return with<Rule>(kRule, "targetPort", "true"); },
       "invalid type: boolean `true`, expected u16"},
      {"boolean 1", [&] { return with<Shell>(kShell, "runAsAdmin", "1"); },
       "invalid type: integer `1`, expected a boolean"},
      {"boolean as a string", [&] { return with<Shell>(kShell, "runAsAdmin", "\"true\""); },
       "invalid type: string \"true\", expected a boolean"},
      {"required boolean null", [&] { return with<Shell>(kShell, "runAsAdmin", "null"); },
       "invalid type: null, expected a boolean"},
      {"optional boolean 0", [&] { return with<Ssh>(kSsh, "interactive", "0"); },
       "invalid type: integer `0`, expected a boolean"},
      {"optional boolean null", [&] { return with<Ssh>(kSsh, "interactive", "null"); }, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(), c.expected);
  }
}

TEST(JsonKinds, JsonValues) {
  auto args = [](const std::string& value) -> std::string {
    auto read =
        entity::from_json_text<e::local_shell_session::Model>(kShell + R"(,"runAsAdmin":false,"args":)" + value + "}");
    if (!read) return read.error();
    return read->args ? "value " + read->args->dump() : "absent";
  };
  EXPECT_EQ(args("[]"), "value []");
  EXPECT_EQ(args(R"("-l")"), R"(value "-l")");
  EXPECT_EQ(args(R"({"B":1,"A":2})"), R"(value {"B":1,"A":2})");
  EXPECT_EQ(args(R"({"B":1,"A":2,"B":3})"), "value {\"B\":3,\"A\":2}");  // a repeat keeps its first place
  EXPECT_EQ(args("null"), "absent");
  EXPECT_EQ(args(nested(126)), "value " + nested(126));
  // Depth counts over the whole text: the record itself is the first level.
  EXPECT_EQ(args(nested(127)).substr(0, 24), "recursion limit exceeded");

  // A required JSON value may be any value but null.
  const std::string config = R"({"id":"c","hotkeys":{},"app":{},"created_at":"2025-03-17T08:05:09Z","terminal":null})";
  auto read = entity::from_json_text<e::config::Model>(config);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid type: null, expected any valid JSON value at line 1 column 83");
}

TEST(JsonKinds, Lists) {
  const std::string good = R"({"id":"1","name":"n","type":1,"created_at":"2025-03-17T08:05:09Z"})";
  auto read = [](const std::string& text) -> std::string {
    utils::json::TextSource source(text);
    utils::json::Reader reader(source);
    auto list = entity::deserialize_model_list<e::group::Model>(reader);
    if (!list) return list.error();
    return std::to_string(list->size());
  };
  EXPECT_EQ(read("[]"), "0");
  EXPECT_EQ(read("[" + good + "," + good + "]"), "2");
  const std::string third_bad =
      "[" + good + "," + good + R"(,{"name":"n","type":1,"created_at":"2025-03-17T08:05:09Z"}])";
  EXPECT_EQ(read(third_bad), "missing field `id` at line 1 column " + std::to_string(third_bad.size() - 1));
  EXPECT_EQ(read(good), "invalid type: map, expected a sequence at line 1 column 1");

  utils::json::TextSource source(R"(["a","b",3])");
  utils::json::Reader reader(source);
  auto texts = entity::deserialize_model_list<std::string>(reader);
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error(), "invalid type: integer `3`, expected a string at line 1 column 10");
}

TEST(JsonKinds, PrivateKey) {
  using e::ssh_session::parse_private_key_json;
  struct Case {
    std::string text;
    std::string expected;  // "context|passphrase" or the message
  };
  const Case cases[] = {
      {R"({"context":"-----BEGIN KEY-----\n..."})", "-----BEGIN KEY-----\n...|none"},
      {R"( {"context":"k","passphrase":"p","fileName":"id_ed25519"} )", "k|p"},
      {R"({"context":"k","passphrase":null})", "k|none"},
      {R"(["k","p"])", "k|p"},
      {R"({"passphrase":"p"})", "missing field `context` at line 1 column 18"},
      {R"(["k"])", "invalid length 1, expected struct PrivateKey with 2 elements at line 1 column 5"},
      {R"("k")", "invalid type: string \"k\", expected struct PrivateKey at line 1 column 3"},
      {R"({"context":"k"} x)", "trailing characters at line 1 column 17"},
      {R"({"context":"k","context":"k"})", "duplicate field `context` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = parse_private_key_json(c.text);
    EXPECT_EQ(key ? key->context + "|" + key->passphrase.value_or("none") : key.error(), c.expected);
  }
  // Masked in debug forms.
  EXPECT_EQ(utils::json::debug_string(module::PrivateKey{"k", "p"}),
            "PrivateKey { context: ***, passphrase: Some(***) }");
}

TEST(JsonKinds, CommandOptions) {
  auto options = [](const std::string& json) -> std::string {
    e::cmd::Model command{"i", std::nullopt, std::nullopt, "ls", ordered_json::parse(json)};
    auto read = e::cmd::read_options(command);
    if (!read) return read.error().message;
    std::string out;
    for (const auto& option : *read) {
      for (const auto& name : option.names) out += name + ",";
      out += option.desc.value_or("-") + "|" + option.default_value.value_or("-") + ";";
    }
    return out;
  };
  EXPECT_EQ(options(R"([{"names":["-l","--long"],"desc":"long","defaultValue":"x"}])"), "-l,--long,long|x;");
  EXPECT_EQ(options(R"([{"names":["-a"],"type":"flag"}])"), "-a,-|-;");
  EXPECT_EQ(options(R"([[["-a"],null,"1"]])"), "-a,-|1;");
  EXPECT_EQ(options(R"([[["-a"],null]])"), "invalid length 2, expected struct COption with 3 elements");
  EXPECT_EQ(options(R"([{"desc":"d"}])"), "missing field `names`");
  EXPECT_EQ(options(R"([{"names":["-a",1]}])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(options(R"({"names":["-a"]})"), "invalid type: map, expected a sequence");
  e::cmd::Model none{"i", std::nullopt, std::nullopt, "ls", std::nullopt};
  EXPECT_EQ(e::cmd::read_options(none).value().size(), 0u);
}

TEST(SettingsSections, DefaultsAsJson) {
  EXPECT_EQ(utils::json::to_text(e::config::default_config_language()),
            R"({"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true})");
  EXPECT_EQ(
      utils::json::to_text(e::config::default_config_model()),
      R"({"frontend":"xterm-webgl","fontSize":14,"fontFamily":"JetBrainsMono","fontWeight":400,"boldFontWeight":700,)"
      R"("fallbackFont":"JetBrainsMono","linePadding":0,"bracketedPaste":true,"ligatures":false,"cursor":"block",)"
      R"("cursorBlink":true,"showTabProfileIcon":false,"pasteOnMiddleClick":true,"copyOnSelect":false,)"
      R"("warnOnMultiLinePaste":false,"scrollOnInput":false,"wordSeparator":" ()[]{}'\"",)"
      R"("trimWhitespaceAndNewlinesOnPaste":false,"drawBoldTextInBrightColors":false,"scrollbackLines":25000,)"
      R"("minimumContrastRatio":10,"sixelGraphicsSupport":false,"useAltAsMetaKey":false,"copyWithFormatting":false,)"
      R"("bell":"off","restoreTerminalTabsOnAppStart":true,"ftpDefaultEditor":"local"})");
  const std::string id = e::config::config_to_string();
  EXPECT_TRUE(utils::parse_uuid(id));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
}

TEST(SettingsSections, Reading) {
  using namespace e::config;
  auto terminal = utils::json::to_value(default_config_model());
  struct Case {
    std::string name;
    std::function<std::string()> read;
    std::string expected;
  };
  auto message = [](const auto& result) { return result ? std::string("ok") : result.error(); };
  const Case cases[] = {
      {"App {}", [&] { return message(utils::json::from_text<App>("{}")); },
       "missing field `language` at line 1 column 2"},
      {"Terminal {}", [&] { return message(utils::json::from_text<Terminal>("{}")); },
       "missing field `frontend` at line 1 column 2"},
      {"Highlight {}", [&] { return message(utils::json::from_text<Highlight>("{}")); },
       "missing field `regular` at line 1 column 2"},
      {"CommandPrompt {}",
       [&] {
         auto read = utils::json::from_text<CommandPrompt>("{}");
         return read ? utils::json::to_text(*read) : read.error();
       },
       R"({"historicalCommandPrompt":null,"dirPrompt":null,"shortcutCmdPrompt":null,"cmdPrompt":null,"smartBox":null})"},
      {"SyncSettings {}",
       [&] {
         auto read = utils::json::from_text<SyncSettings>("{}");
         return read ? utils::json::to_text(*read) : read.error();
       },
       R"({"syncType":null,"autoSyncEnabled":null})"},
      {"Terminal without its optional keys",
       [&] {
         auto value = terminal;
         value.erase("fallbackFont"), value.erase("wordSeparator"), value.erase("ftpDefaultEditor");
         auto read = utils::json::from_value<Terminal>(value);
         return read ? std::string(read->fallback_font || read->word_separator || read->ftp_default_editor ? "present"
                                                                                                           : "absent")
                     : read.error();
       },
       "absent"},
      {"fontSize 14.5",
       [&] {
         auto value = terminal;
         value["fontSize"] = 14.5;
         return message(utils::json::from_value<Terminal>(value));
       },
       "invalid type: floating point `14.5`, expected i32"},
      {"minimumContrastRatio true",
       [&] {
         auto value = terminal;
         value["minimumContrastRatio"] = true;
         return message(utils::json::from_value<Terminal>(value));
       },
       "invalid type: boolean `true`, expected i32"},
      {"Highlight order -1",
       [&] { return message(utils::json::from_text<Highlight>(R"({"regular":"x","status":true,"order":-1})")); },
       "invalid value: integer `-1`, expected u32 at line 1 column 39"},
      {"Highlight without colours",
       [&] {
         return message(utils::json::from_text<Highlight>(R"({"regular":"x","status":true,"backgroundColor":null})"));
       },
       "ok"},
      {"App array too short", [&] { return message(utils::json::from_text<App>(R"(["zh-CN",true])")); },
       "invalid length 2, expected struct App with 3 elements at line 1 column 14"},
      {"Terminal array too short", [&] { return message(utils::json::from_text<Terminal>("[]")); },
       "invalid length 0, expected struct Terminal with 27 elements at line 1 column 2"},
      {"Highlight array too short", [&] { return message(utils::json::from_text<Highlight>("[\"x\"]")); },
       "invalid length 1, expected struct Highlight with 6 elements at line 1 column 5"},
      {"CommandPrompt array too short", [&] { return message(utils::json::from_text<CommandPrompt>("[true]")); },
       "invalid length 1, expected struct CommandPrompt with 5 elements at line 1 column 6"},
      {"SyncSettings array too short", [&] { return message(utils::json::from_text<SyncSettings>("[2]")); },
       "invalid length 1, expected struct SyncSettings with 2 elements at line 1 column 3"},
      {"hotkeys, an action twice",
       [&] {
         auto read =
             utils::json::from_text<Hotkeys>(R"({"paste":["Ctrl-V"],"copy":["Ctrl-C"],"paste":["Ctrl-Shift-V"]})");
         return read ? utils::json::to_text(*read) : read.error();
       },
       R"({"copy":["Ctrl-C"],"paste":["Ctrl-Shift-V"]})"},
      {"hotkeys not arrays of texts",
       [&] { return message(utils::json::from_value<Hotkeys>(ordered_json::parse(R"({"copy":"Ctrl-C"})"))); },
       "invalid type: string \"Ctrl-C\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(), c.expected);
  }
  // A section stored in the row reads from its parsed value.
  auto app = utils::json::from_value<App>(
      ordered_json::parse(R"({"enableAnalysis":false,"language":"en","enableAutoUpdate":true})"));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(*app, (App{"en", true, false}));
}

}  // namespace
