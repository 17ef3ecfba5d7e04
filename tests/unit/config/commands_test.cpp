// The section commands through the dispatcher, with real JSON against a migrated database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "settings_fixture.hpp"

namespace settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Replies are compared with this as text, so it fixes the order of the 27 keys as well as their
// default values.
constexpr const char* kDefaultTerminalReply =
    R"({"frontend":"xterm-webgl","fontSize":14,"fontFamily":"JetBrainsMono","fontWeight":400,"boldFontWeight":700,)"
    R"("fallbackFont":"JetBrainsMono","linePadding":0,"bracketedPaste":true,"ligatures":false,"cursor":"block",)"
    R"("cursorBlink":true,"showTabProfileIcon":false,"pasteOnMiddleClick":true,"copyOnSelect":false,)"
    R"("warnOnMultiLinePaste":false,"scrollOnInput":false,"wordSeparator":" ()[]{}'\"",)"
    R"("trimWhitespaceAndNewlinesOnPaste":false,"drawBoldTextInBrightColors":false,"scrollbackLines":25000,)"
    R"("minimumContrastRatio":10,"sixelGraphicsSupport":false,"useAltAsMetaKey":false,"copyWithFormatting":false,)"
    R"("bell":"off","restoreTerminalTabsOnAppStart":true,"ftpDefaultEditor":"local"})";

// The 24 required keys of a terminal record, as the settings page sends them.
constexpr const char* kRequiredTerminalKeys =
    R"("frontend":"xterm-canvas","fontSize":12,"fontFamily":"Mono","fontWeight":400,"boldFontWeight":700,)"
    R"("linePadding":1,"bracketedPaste":true,"ligatures":false,"cursor":"bar","cursorBlink":false,)"
    R"("showTabProfileIcon":false,"pasteOnMiddleClick":true,"copyOnSelect":false,"warnOnMultiLinePaste":false,)"
    R"("scrollOnInput":false,"trimWhitespaceAndNewlinesOnPaste":false,"drawBoldTextInBrightColors":false,)"
    R"("scrollbackLines":1000,"minimumContrastRatio":1,"sixelGraphicsSupport":false,"useAltAsMetaKey":false,)"
    R"("copyWithFormatting":false,"bell":"visual","restoreTerminalTabsOnAppStart":false)";

// The extra text goes straight behind the last required key, so it must be empty or start with a
// comma.
std::string terminal_with(const std::string& extra) {
  return std::string(R"({"terminal":{)") + kRequiredTerminalKeys + extra + "}}";
}

// The default record as a 27-element array, optionally cut short or made longer.
std::string terminal_array(int elements) {
  // The values stand in the record's field order, since an array is read by position. The 17th,
  // the word separator, is a single blank here and not the longer default, which lets a test see
  // that the array was really stored.
  std::vector<std::string> values = {R"("xterm-webgl")",
                                     "14",
                                     R"("JetBrainsMono")",
                                     "400",
                                     "700",
                                     R"("JetBrainsMono")",
                                     "0",
                                     "true",
                                     "false",
                                     R"("block")",
                                     "true",
                                     "false",
                                     "true",
                                     "false",
                                     "false",
                                     "false",
                                     R"(" ")",
                                     "false",
                                     "false",
                                     "25000",
                                     "10",
                                     "false",
                                     "false",
                                     "false",
                                     R"("off")",
                                     "true",
                                     R"("local")"};
  // 26 drops the last value, 28 adds a null at the end, and 27 leaves the record as it is.
  values.resize(static_cast<std::size_t>(elements), "null");
  std::string text = R"({"terminal":[)";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + values[i];
  return text + "]}";
}

// Each test starts with the default config row in place and an empty log, so whatever a test finds
// there comes from its own calls.
class Commands : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(service_->load_default_config());
    capture_.clear();
  }

  // A rejected argument: the exact text, and the row, the log and the stamp queue untouched.
  void expect_argument_rejected(const std::string& command, const std::string& arguments, const std::string& text) {
    // Each column goes through quote(), because one plain NULL would turn the whole joined text
    // into NULL and the comparison would see nothing. updated_at is included so that a write which
    // stores the same values again is noticed too.
    const auto before = scalar(R"(SELECT quote("terminal") || quote("hotkeys") || quote("app") || quote("highlight") ||
                                          quote("env_id") || quote("command_prompt") || quote("sync_settings") ||
                                          quote("updated_at") FROM "config")");
    // Stamps queued by earlier calls in the test are run off first. The zero at the end then
    // speaks for the rejected call alone.
    run_stamps();
    capture_.clear();
    auto answer = call(command, arguments);
    EXPECT_FALSE(answer.resolved) << command << " " << arguments;
    EXPECT_EQ(answer.text(), text) << arguments;
    EXPECT_THAT(capture_.records(), IsEmpty()) << arguments;
    EXPECT_EQ(scalar(R"(SELECT quote("terminal") || quote("hotkeys") || quote("app") || quote("highlight") ||
                               quote("env_id") || quote("command_prompt") || quote("sync_settings") ||
                               quote("updated_at") FROM "config")"),
              before)
        << arguments;
    EXPECT_EQ(run_stamps(), 0u) << arguments;
  }

  // For calls that must succeed. A failure is reported with the command, its arguments and the
  // error text, and the answer is returned so that checks can be chained onto it.
  Answer resolved(const std::string& command, const std::string& arguments = "{}") {
    auto answer = call(command, arguments);
    EXPECT_TRUE(answer.resolved) << command << " " << arguments << ": " << answer.text();
    return answer;
  }
};

TEST_F(Commands, TerminalRoundTrip) {
  EXPECT_EQ(resolved("get_terminal").text(), kDefaultTerminalReply);

  // A stored null opener reads as "local"; the stored text stays as it was.
  exec(R"(UPDATE "config" SET "terminal" = json_set("terminal", '$.ftpDefaultEditor', json('null')))");
  // The default opener is filled in while reading. Comparing the column before and after shows
  // that a read does not write it back.
  const auto stored = config_column("terminal");
  EXPECT_EQ(resolved("get_terminal").value["ftpDefaultEditor"], "local");
  EXPECT_EQ(config_column("terminal"), stored);

  // The 24 required keys alone: the three optional texts are stored as null.
  EXPECT_EQ(resolved("upd_terminal", terminal_with("")).text(), "null");
  auto terminal = nlohmann::ordered_json::parse(*config_column("terminal"));
  // 24 keys were sent and 27 are stored: the record is written out whole, with null for each
  // optional text that was left out.
  EXPECT_EQ(terminal.size(), 27u);
  EXPECT_TRUE(terminal["fallbackFont"].is_null() && terminal["wordSeparator"].is_null() &&
              terminal["ftpDefaultEditor"].is_null());
  auto reply = resolved("get_terminal").value;
  EXPECT_TRUE(reply["fallbackFont"].is_null() && reply["wordSeparator"].is_null());
  // Of the three nulls just the opener gets a default on reading; the other two are returned as
  // null.
  EXPECT_EQ(reply["ftpDefaultEditor"], "local");
  EXPECT_NE(config_column("updated_at"), std::nullopt);
  // One command has written so far. The change made with exec() goes round the service and queues
  // no stamp.
  EXPECT_EQ(run_stamps(), 1u);

  // A key beyond the 27 is neither stored nor returned.
  resolved("upd_terminal", terminal_with(R"(,"blinkCursor":true)"));
  EXPECT_EQ(config_column("terminal")->find("blinkCursor"), std::string::npos);
  // The required keys set cursorBlink to false, so the unknown blinkCursor was not taken for it.
  EXPECT_EQ(resolved("get_terminal").value["cursorBlink"], false);

  resolved("upd_terminal", terminal_array(27));
  // The blank can come only from the array, as the default separator is longer and the record
  // before it stored null.
  EXPECT_EQ(resolved("get_terminal").value["wordSeparator"], " ");
  std::string negative = terminal_with("");
  // 13 is the length of "fontSize":12 with its quotes. A negative size is accepted: the number has
  // to fit an i32, but there is no check that it makes sense as a size.
  negative.replace(negative.find(R"("fontSize":12)"), 13, R"("fontSize":-3)");
  resolved("upd_terminal", negative);
  EXPECT_EQ(resolved("get_terminal").value["fontSize"], -3);
}

TEST_F(Commands, TerminalArgumentsThatDoNotRead) {
  const std::string prefix = "invalid args `terminal` for command `upd_terminal`: ";
  std::string without_bell = terminal_with("");
  // The comma in front is cut out together with the key, so the arguments stay valid JSON and the
  // error is about the missing field, not the syntax.
  const std::string bell = R"(,"bell":"visual")";
  without_bell.replace(without_bell.find(bell), bell.size(), "");
  // replace() returns a reference to the local text, but the lambda's deduced return type is a
  // plain string, so the caller gets a copy that outlives it.
  auto with_size = [](const std::string& size) {
    std::string text = terminal_with("");
    return text.replace(text.find(R"("fontSize":12)"), 13, R"("fontSize":)" + size);
  };
  struct Case {
    std::string arguments;
    std::string reason;
  };
  // A number written with a point or an exponent counts as floating point even if it is whole:
  // 14.0 is refused, and 1e1 is reported as 10.0. 2147483648 is 2^31, one more than an i32 can
  // hold. An array that is too short names the expected record, one that is too long does not, and
  // null does not stand for an empty record.
  const std::vector<Case> cases = {
      {"{}", "command upd_terminal missing required key terminal"},
      {without_bell, "missing field `bell`"},
      {with_size("14.0"), "invalid type: floating point `14.0`, expected i32"},
      {with_size("1e1"), "invalid type: floating point `10.0`, expected i32"},
      {with_size(R"("14")"), "invalid type: string \"14\", expected i32"},
      {with_size("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {terminal_array(26), "invalid length 26, expected struct Terminal with 27 elements"},
      {terminal_array(28), "invalid length 28, expected fewer elements in array"},
      {R"({"terminal":null})", "invalid type: null, expected struct Terminal"},
  };
  for (const auto& c : cases) expect_argument_rejected("upd_terminal", c.arguments, prefix + c.reason);
}

TEST_F(Commands, HotkeyQueries) {
  // Collects the keys in the order of the reply, so the checks below also cover sorting.
  auto names = [](const Answer& answer) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.value.items()) keys.push_back(key);
    return keys;
  };
  // The query matches anywhere in the id, so "close-tab" is found as well as "tab-1". Ids are
  // sorted as text, which puts "tab-10" before "tab-2".
  EXPECT_THAT(names(resolved("get_hotkeys", R"({"queryId":"tab"})")),
              ElementsAre("broadcast-all-tabs", "close-tab", "duplicate-tab", "move-tab-left", "move-tab-right",
                          "next-tab", "previous-tab", "tab-1", "tab-10", "tab-2", "tab-3", "tab-4", "tab-5", "tab-6",
                          "tab-7", "tab-8", "tab-9"));
  // The id search respects letter case, and a search without hits gives an empty object, not null.
  EXPECT_EQ(resolved("get_hotkeys", R"({"queryId":"Tab"})").text(), "{}");
  // An empty, a null and a missing queryId all mean no filter and give the full table of 37
  // entries.
  const auto whole = resolved("get_hotkeys", R"({"queryId":""})");
  EXPECT_EQ(whole.value.size(), 37u);
  EXPECT_EQ(names(whole).front(), "broadcast-all-tabs");
  EXPECT_EQ(whole.value["paste"], nlohmann::ordered_json::parse(R"(["Ctrl-Shift-V","Ctrl-V","Shift-Insert"])"));
  EXPECT_EQ(resolved("get_hotkeys", R"({"queryId":null})").text(), whole.text());
  EXPECT_EQ(resolved("get_hotkeys").text(), whole.text());

  struct Case {
    const char* command;
    const char* arguments;
    const char* reply;
  };
  // Each command keeps its own rules. Letter case counts in the second and third rows, which
  // differ only in Alt and ALT. An id that exists without keys gives [], an unknown id gives null.
  // For Alt-Alt, match_active_hotkey names the owner while get_hotkey_id answers null, so the two
  // look-ups are not interchangeable.
  const std::vector<Case> cases = {
      {"check_hotkey", R"({"hotkey":"ctrl-shift-w"})", "true"},
      {"check_hotkey", R"({"hotkey":"Ctrl-Alt-Shift-I"})", "true"},
      {"check_hotkey", R"({"hotkey":"Ctrl-ALT-Shift-I"})", "false"},
      {"check_hotkey", R"({"hotkey":"Ctrl-R"})", "false"},
      {"check_hotkey", R"({"hotkey":""})", "true"},
      {"match_active_hotkey", R"({"hotkey":"Alt-Alt"})", R"("shortcut-plane")"},
      {"match_active_hotkey", R"({"hotkey":"Ctrl-Shift-V"})", R"("paste")"},
      {"match_active_hotkey", R"({"hotkey":"Ctrl-J"})", "null"},
      {"get_hotkey_by_id", R"({"id":"duplicate-tab"})", "[]"},
      {"get_hotkey_by_id", R"({"id":"next-tab"})", R"(["Ctrl-Shift-Right","Ctrl-Tab"])"},
      {"get_hotkey_by_id", R"({"id":"nope"})", "null"},
      {"get_hotkey_id", R"({"hotkey":"Alt-Alt"})", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.command, c.arguments).text(), c.reply) << c.command << c.arguments;
  // A fresh config row has no updated_at, so a value here would betray a write by one of the
  // queries.
  EXPECT_EQ(config_column("updated_at"), std::nullopt) << "reads never write";

  // Unlike queryId, these arguments are required: null, a wrong type and a missing key are
  // refused, each with its own reason.
  expect_argument_rejected("check_hotkey", R"({"hotkey":null})",
                           "invalid args `hotkey` for command `check_hotkey`: invalid type: null, expected a string");
  expect_argument_rejected(
      "get_hotkey_by_id", R"({"id":3})",
      "invalid args `id` for command `get_hotkey_by_id`: invalid type: integer `3`, expected a string");
  expect_argument_rejected(
      "get_hotkey_id", "{}",
      "invalid args `hotkey` for command `get_hotkey_id`: command get_hotkey_id missing required key hotkey");
}

TEST_F(Commands, HotkeyWrites) {
  const auto before = config_column("hotkeys");
  // add_hotkey extends entries that exist. For an unknown id it succeeds without adding one, so
  // the table keeps its 37 entries.
  EXPECT_EQ(resolved("add_hotkey", R"({"id":"no-such-action","hotkey":"F1"})").text(), "null");
  EXPECT_EQ(resolved("get_hotkeys").value.size(), 37u);
  EXPECT_NE(config_column("updated_at"), std::nullopt) << "the table is written back all the same";

  // The key is appended without a search for duplicates, so a combination that is already there
  // appears twice.
  resolved("add_hotkey", R"({"id":"copy","hotkey":"Ctrl-Shift-C"})");
  EXPECT_EQ(resolved("get_hotkey_by_id", R"({"id":"copy"})").text(), R"(["Ctrl-Shift-C","Ctrl-Shift-C"])");

  // An empty list is a valid value: the entry stays in the table with no keys, and the query gives
  // [] and not null.
  resolved("upd_hotkey", R"({"id":"home","hotkeys":[]})");
  EXPECT_EQ(resolved("get_hotkey_by_id", R"({"id":"home"})").text(), "[]");
  // upd_hotkey creates an id that is not there yet, unlike add_hotkey. The ids are sorted by byte
  // value, not by alphabet.
  resolved("upd_hotkey", R"({"id":"Zoom","hotkeys":["Ctrl-+","Ctrl-="]})");
  const auto listed = resolved("get_hotkeys").value;
  EXPECT_EQ(listed.begin().key(), "Zoom") << "upper case sorts before lower case";
  EXPECT_EQ(listed["Zoom"], nlohmann::ordered_json::parse(R"(["Ctrl-+","Ctrl-="])"));

  // One element of the wrong type rejects the whole list, so the valid "A" is not stored either.
  expect_argument_rejected(
      "upd_hotkey", R"({"id":"home","hotkeys":["A",1]})",
      "invalid args `hotkeys` for command `upd_hotkey`: invalid type: integer `1`, expected a string");
  expect_argument_rejected(
      "add_hotkey", R"({"id":"home"})",
      "invalid args `hotkey` for command `add_hotkey`: command add_hotkey missing required key hotkey");
}

TEST_F(Commands, HighlightRules) {
  // The first rule has the higher order number and an unknown key, and the second lists its keys
  // in another order. The reply must keep the rules in stored order without sorting by order, drop
  // the unknown key, fill missing fields with null and write the keys in one fixed sequence.
  const std::string stored = R"([{"regular":"b","order":90,"status":true,"colour":"x"},)"
                             R"({"status":false,"regular":"a","order":10,"fontColor":"#FFFFFF"}])";
  exec(R"(UPDATE "config" SET "highlight" = ')" + stored + "'");
  EXPECT_EQ(resolved("get_highlight").text(),
            R"([{"regular":"b","fontColor":null,"backgroundColor":null,"order":90,"remark":null,"status":true},)"
            R"({"regular":"a","fontColor":"#FFFFFF","backgroundColor":null,"order":10,"remark":null,"status":false}])");

  // Stored exactly as sent: key order, extra keys.
  const std::string sent = R"([{"status":true,"regular":"(","extra":[1,2]}])";
  resolved("upd_highlight", R"({"highlight":)" + sent + "}");
  EXPECT_EQ(config_column("highlight"), sent);
  EXPECT_EQ(resolved("get_highlight").text(),
            R"([{"regular":"(","fontColor":null,"backgroundColor":null,"order":null,"remark":null,"status":true}])");
  resolved("upd_highlight", R"({"highlight":[]})");
  EXPECT_EQ(resolved("get_highlight").text(), "[]");

  // The reset may touch the highlight column alone. Environment and app get values that differ
  // from the defaults, so that resetting the whole row would show.
  exec(
      R"(UPDATE "config" SET "env_id" = '7', "app" = '{"language":"en-US","enableAutoUpdate":false,"enableAnalysis":true}')");
  const auto others = scalar(
      R"(SELECT "terminal" || "hotkeys" || "app" || "env_id" || "command_prompt" || "sync_settings" FROM "config")");
  EXPECT_EQ(resolved("reset_highlight").text(), "null");
  const auto rules = resolved("get_highlight").value;
  // Eight default rules; checking the first and the last covers their order as well as their
  // number.
  ASSERT_EQ(rules.size(), 8u);
  EXPECT_EQ(rules[0]["remark"], "IP地址与端口号");
  EXPECT_EQ(rules[7]["order"], 90);
  EXPECT_EQ(
      scalar(
          R"(SELECT "terminal" || "hotkeys" || "app" || "env_id" || "command_prompt" || "sync_settings" FROM "config")"),
      others);
}

// These sections are stored as sent, but they must first read as their record. That keeps a write
// from leaving text in the column that a later read would refuse.
TEST_F(Commands, RawSectionsMustReadAsTheirRecords) {
  struct Case {
    const char* command;
    const char* key;
    const char* value;
    const char* reason;
  };
  // upd_command_prompt takes its value under the name highlight, so that name appears in its
  // errors too. Required fields, number ranges and array lengths are checked as for the other
  // sections: order is a u32 and refuses -1, and the two-field sync settings refuse a third
  // element.
  const std::vector<Case> cases = {
      {"upd_highlight", "highlight", "{}", "invalid type: map, expected a sequence"},
      {"upd_highlight", "highlight", R"([{"regular":"x"}])", "missing field `status`"},
      {"upd_highlight", "highlight", R"([{"regular":"x","order":-1,"status":true}])",
       "invalid value: integer `-1`, expected u32"},
      {"upd_highlight", "highlight", "null", "invalid type: null, expected a sequence"},
      {"upd_command_prompt", "highlight", "null", "invalid type: null, expected struct CommandPrompt"},
      {"upd_command_prompt", "highlight", R"({"dirPrompt":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"upd_command_prompt", "highlight", "[true,true,true,true]",
       "invalid length 4, expected struct CommandPrompt with 5 elements"},
      {"upd_sync_settings", "syncSettings", R"({"syncType":"2"})", "invalid type: string \"2\", expected i32"},
      {"upd_sync_settings", "syncSettings", R"({"syncType":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"upd_sync_settings", "syncSettings", R"({"syncType":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {"upd_sync_settings", "syncSettings", "[1,true,0]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    expect_argument_rejected(c.command, std::string(R"({")") + c.key + R"(":)" + c.value + "}",
                             std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason);
  }
  // 200 brackets opened and closed again are well-formed JSON but nested too deeply for the
  // reader. The refusal must come as an ordinary argument error and leave the row alone.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  expect_argument_rejected("upd_highlight", R"({"highlight":)" + deep + "}",
                           "invalid args `highlight` for command `upd_highlight`: the call's arguments are not valid "
                           "JSON: recursion limit exceeded");
  // The natural name is not accepted in place of highlight; the call fails as if the argument had
  // been left out.
  expect_argument_rejected("upd_command_prompt", R"({"commandPrompt":{}})",
                           "invalid args `highlight` for command `upd_command_prompt`: command upd_command_prompt "
                           "missing required key highlight");
}

TEST_F(Commands, SyncSettingsAndEnvironment) {
  // With the default row both settings are present in the reply as null, not left out.
  EXPECT_EQ(resolved("get_sync_settings").text(), R"({"syncType":null,"autoSyncEnabled":null})");
  EXPECT_EQ(resolved("get_env").text(), R"("1")");

  struct Case {
    const char* sent;
    const char* read;
  };
  // The column keeps the sent text, with its extra key or array form, and the reply is built from
  // the record read out of it. Any i32 passes as syncType: 7 is taken without a check against
  // known kinds, and -2147483648 is the lowest value that fits.
  const std::vector<Case> cases = {
      {R"({"syncType":1,"autoSyncEnabled":true,"extra":5})", R"({"syncType":1,"autoSyncEnabled":true})"},
      {"[1,true]", R"({"syncType":1,"autoSyncEnabled":true})"},
      {R"({"syncType":7})", R"({"syncType":7,"autoSyncEnabled":null})"},
      {R"({"syncType":-2147483648})", R"({"syncType":-2147483648,"autoSyncEnabled":null})"},
  };
  for (const auto& c : cases) {
    resolved("upd_sync_settings", std::string(R"({"syncSettings":)") + c.sent + "}");
    EXPECT_EQ(config_column("sync_settings"), c.sent);
    EXPECT_EQ(resolved("get_sync_settings").text(), c.read) << c.sent;
  }

  // An SQL NULL means that nothing is set and reads as two nulls. The JSON text null in the next
  // step is a stored value of the wrong type and gives an error, so the two must not be mixed up.
  exec(R"(UPDATE "config" SET "sync_settings" = NULL)");
  EXPECT_EQ(resolved("get_sync_settings").text(), R"({"syncType":null,"autoSyncEnabled":null})");
  exec(R"(UPDATE "config" SET "sync_settings" = 'null')");
  capture_.clear();
  auto broken = call("get_sync_settings");
  EXPECT_FALSE(broken.resolved);
  EXPECT_EQ(broken.text(), "invalid type: null, expected struct SyncSettings");
  // Reading a damaged section is a failure of the service and is logged, whereas rejected
  // arguments are not.
  EXPECT_THAT(errors_logged(), ElementsAre(broken.text()));

  // The id is stored without looking it up: an empty text and a group that does not exist are both
  // accepted, so readers of env_id must handle an id without a group.
  resolved("upd_env", R"({"envId":""})");
  EXPECT_EQ(resolved("get_env").text(), R"("")");
  resolved("upd_env", R"({"envId":"no-such-group"})");
  EXPECT_EQ(config_column("env_id"), "no-such-group");
  expect_argument_rejected("upd_env", R"({"envId":null})",
                           "invalid args `envId` for command `upd_env`: invalid type: null, expected a string");
  expect_argument_rejected("upd_env", R"({"envId":3})",
                           "invalid args `envId` for command `upd_env`: invalid type: integer `3`, expected a string");
}

TEST_F(Commands, CommandPromptAndApp) {
  struct Case {
    const char* stored;
    const char* reply;
  };
  // cmdPrompt is the exception among the five: missing or null, it reads as true, while the others
  // read as null. In the array its place is the fourth, where null again becomes true. An explicit
  // false is kept.
  const std::vector<Case> cases = {
      {R"({"historicalCommandPrompt":false})",
       R"({"historicalCommandPrompt":false,"dirPrompt":null,"shortcutCmdPrompt":null,"cmdPrompt":true,"smartBox":null})"},
      {R"({"cmdPrompt":false,"other":1})",
       R"({"historicalCommandPrompt":null,"dirPrompt":null,"shortcutCmdPrompt":null,"cmdPrompt":false,"smartBox":null})"},
      {"[false,true,null,null,true]",
       R"({"historicalCommandPrompt":false,"dirPrompt":true,"shortcutCmdPrompt":null,"cmdPrompt":true,"smartBox":true})"},
  };
  for (const auto& c : cases) {
    resolved("upd_command_prompt", std::string(R"({"highlight":)") + c.stored + "}");
    EXPECT_EQ(config_column("command_prompt"), c.stored);
    EXPECT_EQ(resolved("get_command_prompt").text(), c.reply) << c.stored;
  }
  // An empty command_prompt is an error, and so is an empty highlight further down, while an empty
  // sync_settings column is not.
  exec(R"(UPDATE "config" SET "command_prompt" = NULL)");
  capture_.clear();
  auto empty = call("get_command_prompt");
  EXPECT_FALSE(empty.resolved);
  EXPECT_EQ(empty.text(), "settings section `command_prompt` is empty");
  EXPECT_THAT(errors_logged(), ElementsAre(empty.text()));
  exec(R"(UPDATE "config" SET "highlight" = NULL)");
  EXPECT_EQ(call("get_highlight").text(), "settings section `highlight` is empty");

  EXPECT_EQ(resolved("get_app").text(), R"({"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true})");
  // app is rebuilt from its record and not stored as sent: the keys go into a fixed order and
  // theme is dropped.
  resolved("upd_app", R"({"app":{"enableAnalysis":false,"language":"en-US","enableAutoUpdate":false,"theme":"dark"}})");
  EXPECT_EQ(config_column("app"), R"({"language":"en-US","enableAutoUpdate":false,"enableAnalysis":false})");
  // All three fields are required and null does not count as a value, so a partial update is not
  // possible; callers must send the whole record.
  expect_argument_rejected("upd_app", R"({"app":{"language":"en-US","enableAutoUpdate":false}})",
                           "invalid args `app` for command `upd_app`: missing field `enableAnalysis`");
  expect_argument_rejected("upd_app", R"({"app":{"language":null,"enableAutoUpdate":false,"enableAnalysis":true}})",
                           "invalid args `app` for command `upd_app`: invalid type: null, expected a string");
}

TEST_F(Commands, FailuresAreLoggedOnceAndChangeNothing) {
  // From here on the database refuses updates of the config row, so the command gets past its
  // arguments and fails at the write itself.
  refuse_config_updates();
  const auto before = config_column("terminal");
  capture_.clear();
  auto refused = call("upd_terminal", terminal_with(""));
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.text(), "refused");
  // One line, not several: the error is passed up through the layers and logged in a single place.
  EXPECT_THAT(errors_logged(), ElementsAre("refused"));
  EXPECT_EQ(config_column("terminal"), before);
  EXPECT_EQ(run_stamps(), 0u) << "a failed write stamps nothing";

  // The trigger goes first, so that the errors below come from the missing row alone.
  exec(R"(DROP TRIGGER "refuse_config")");
  remove_row();
  // Readers and writers both depend on the row. None of them creates it, as the count of 0
  // afterwards shows; load_default_config() is what brings it back.
  for (const auto& [command, arguments] :
       std::vector<std::pair<std::string, std::string>>{{"get_terminal", "{}"},
                                                        {"add_hotkey", R"({"id":"copy","hotkey":"F2"})"},
                                                        {"upd_env", R"({"envId":"2"})"},
                                                        {"reset_highlight", "{}"},
                                                        {"get_env", "{}"}}) {
    capture_.clear();
    auto answer = call(command, arguments);
    EXPECT_FALSE(answer.resolved) << command;
    EXPECT_EQ(answer.text(), "settings row not found") << command;
    EXPECT_THAT(errors_logged(), ElementsAre("settings row not found")) << command;
  }
  EXPECT_EQ(count("config"), 0);

  // A stored section that does not read: the reader's text, no prefix.
  ASSERT_TRUE(service_->load_default_config());
  // Two kinds of damage: app lacks required fields, and hotkeys holds an array where a map
  // belongs.
  exec(R"(UPDATE "config" SET "app" = '{"language":"en-US"}', "hotkeys" = '[]')");
  // The text has no "invalid args" prefix, because the fault lies in the stored data and not in
  // the call.
  EXPECT_EQ(call("get_app").text(), "missing field `enableAutoUpdate`");
  EXPECT_EQ(call("check_hotkey", R"({"hotkey":"F1"})").text(), "invalid type: sequence, expected a map");
  // The writers of a section never read it, so they can repair it.
  resolved("upd_app", R"({"app":{"language":"en-US","enableAutoUpdate":true,"enableAnalysis":true}})");
  EXPECT_EQ(resolved("get_app").value["language"], "en-US");
}

TEST_F(Commands, LogPath) {
  // The path is the data home followed by norvik/logs. The command only works it out, so callers
  // cannot rely on the folder being there.
  EXPECT_EQ(resolved("get_log_path").value, (home_ / "data" / "norvik" / "logs").string());
  EXPECT_FALSE(std::filesystem::exists(home_ / "data" / "norvik" / "logs")) << "the path is not created";

  ::setenv("XDG_DATA_HOME", (home_.string() + "/\xff\xfe").c_str(), 1);
  // The bytes FF FE are not valid UTF-8, so such a path cannot be sent as JSON text. The answer is
  // null, not an error.
  EXPECT_EQ(resolved("get_log_path").text(), "null");

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With both variables gone there is nothing to build the path from, and this case is an error
  // that gets logged. HOME is put back right after the call, before any check, so that a failing
  // check cannot leave it unset.
  capture_.clear();
  auto failed = call("get_log_path");
  ::setenv("HOME", home_.c_str(), 1);
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text(), "Failed to get the app homedirectory");
  EXPECT_THAT(errors_logged(), ElementsAre("Failed to get the app homedirectory"));
}

}  // namespace
}  // namespace settings_test
