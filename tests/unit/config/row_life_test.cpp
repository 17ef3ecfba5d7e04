// The settings row's life: created from the defaults, completed by newer ones, never a second row,
// and writers that never drop each other's changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "main/startup/startup.hpp"
#include "service/config/default_config.hpp"
#include "settings_fixture.hpp"
#include "utils/json/json.hpp"

namespace settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Member order matters here, because the text is compared with the output of compact(), which
// keeps the stored order. The adjacent literals join into one string without any whitespace
// between members.
constexpr const char* kDefaultTerminal =
    R"({"frontend":"xterm-webgl","fontSize":14,"fontFamily":"JetBrainsMono","fontWeight":400,"boldFontWeight":700,)"
    R"("fallbackFont":"JetBrainsMono","linePadding":0,"bracketedPaste":true,"ligatures":false,"cursor":"block",)"
    R"("cursorBlink":true,"showTabProfileIcon":false,"pasteOnMiddleClick":true,"copyOnSelect":false,)"
    R"("warnOnMultiLinePaste":false,"scrollOnInput":false,"wordSeparator":" ()[]{}'\"",)"
    R"("trimWhitespaceAndNewlinesOnPaste":false,"drawBoldTextInBrightColors":false,"scrollbackLines":25000,)"
    R"("minimumContrastRatio":10,"sixelGraphicsSupport":false,"useAltAsMetaKey":false,"copyWithFormatting":false,)"
    R"("bell":"off","restoreTerminalTabsOnAppStart":true,"ftpDefaultEditor":"local"})";
constexpr const char* kAllOnPrompt =
    R"({"historicalCommandPrompt":true,"dirPrompt":true,"shortcutCmdPrompt":true,"cmdPrompt":true,"smartBox":true})";

// Dereferences the result and the table without a check, so it may be used only while the built-in
// text parses and has hotkeys. The table is returned by value, since the parsed configuration is a
// temporary that ends with the statement.
service::config::HotkeyTable default_hotkeys() {
  std::ostringstream ignored;
  return *service::config::parse_default_config_text(service::config::default_config_text(), ignored)->hotkeys;
}

// Serialized with the same to_text the tests expect in the column, so callers can compare it with
// the stored text directly.
std::string default_highlight_text() {
  std::ostringstream ignored;
  auto config = service::config::parse_default_config_text(service::config::default_config_text(), ignored);
  return utils::json::to_text(*config->highlight);
}

// A stored JSON column, re-written compactly with its member order kept.
std::string compact(const std::optional<std::string>& stored) {
  // The marker keeps a SQL NULL column apart from one that stores the JSON text null, which comes
  // back as "null". An unordered parse would not do below: nlohmann's default object type sorts
  // its keys and would hide a changed member order.
  if (!stored) return "<SQL NULL>";
  return utils::json::to_text(nlohmann::ordered_json::parse(*stored));
}

// Compares as a typed table, so the order of actions in the stored text does not count. Tests that
// care about the text itself read the column directly.
service::config::HotkeyTable stored_hotkeys(const std::optional<std::string>& stored) {
  return *utils::json::from_text<service::config::HotkeyTable>(stored.value_or("null"));
}

TEST_F(SettingsTest, FreshDatabaseGetsTheDefaultRow) {
  ASSERT_TRUE(service_->load_default_config());

  EXPECT_EQ(count("config"), 1);
  // The fixed 4 is the version digit, and the first digit of the fourth group must be 8, 9, a or
  // b, the variant bits of a random UUID.
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(config_column("id").value_or(""), uuid_v4)) << *config_column("id");
  EXPECT_EQ(compact(config_column("terminal")), kDefaultTerminal);
  // Not passed through compact(): the highlight column must hold the compact text exactly as
  // written.
  EXPECT_EQ(config_column("highlight"), default_highlight_text());
  EXPECT_EQ(stored_hotkeys(config_column("hotkeys")), default_hotkeys());
  // The built-in text leaves its app section empty, so these values cannot have been read from it.
  EXPECT_EQ(compact(config_column("app")), R"({"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true})");
  EXPECT_EQ(compact(config_column("command_prompt")), kAllOnPrompt);
  EXPECT_EQ(compact(config_column("sync_settings")), R"({"syncType":null,"autoSyncEnabled":null})");
  EXPECT_EQ(config_column("env_id"), "1");
  // A new row has a creation time but no update time. Later tests use a non-null updated_at as the
  // sign that a row was completed.
  EXPECT_EQ(config_column("updated_at"), std::nullopt);
  EXPECT_TRUE(config_column("created_at").value_or("").ends_with("+00:00")) << *config_column("created_at");

  EXPECT_THAT(service_info(), ElementsAre("config 初始化"));
  EXPECT_THAT(errors_logged(), IsEmpty());
  // Creating the row is no change of user data: nothing is queued to stamp.
  EXPECT_EQ(run_stamps(), 0u);
  // The parse reported itself: the banner and two debug lines.
  std::vector<std::string> lines;
  std::istringstream report(out_.str());
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << out_.str();
  EXPECT_EQ(lines[0], "-------------------");
}

TEST_F(SettingsTest, CompleteRowIsLeftAlone) {
  ASSERT_TRUE(service_->load_default_config());
  // A fixed old time serves as a marker: a second load that saved the row and stamped it would
  // replace this value.
  exec(R"(UPDATE "config" SET "updated_at" = '2001-02-03 04:05:06')");
  // Plain concatenation gives NULL as soon as one operand is NULL, which would make the comparison
  // empty. It works here because the first load has filled all six columns.
  const auto before =
      scalar(R"(SELECT "id" || "terminal" || "hotkeys" || "app" || "highlight" || "command_prompt" FROM "config")");
  // Drops the records of the creating load, so the check at the end sees only what the second one
  // logs.
  capture_.clear();

  ASSERT_TRUE(service_->load_default_config());
  EXPECT_EQ(count("config"), 1);
  EXPECT_EQ(config_column("updated_at"), "2001-02-03 04:05:06");
  EXPECT_EQ(
      scalar(R"(SELECT "id" || "terminal" || "hotkeys" || "app" || "highlight" || "command_prompt" FROM "config")"),
      before);
  EXPECT_THAT(capture_.records(), IsEmpty());
}

TEST_F(SettingsTest, NewerDefaultActionsAreAddedAndStoredOnesKept) {
  ASSERT_TRUE(service_->load_default_config());
  // Starts from the defaults and covers each kind of difference: two actions missing, one present
  // with an empty list, one with a changed chord and one the defaults do not know. Only the two
  // missing ones may be touched; an empty list counts as present.
  auto table = default_hotkeys();
  table.erase("history-cmd");
  table.erase("shortcut-plane");
  table["clear"] = {};
  table["copy"] = {"X"};
  table["my-action"] = {"Ctrl-Q"};
  // The JSON is pasted into a single-quoted SQL literal without escaping, so no action or chord
  // used here may contain a single quote.
  exec(R"(UPDATE "config" SET "hotkeys" = ')" + utils::json::to_text(table) + "'");
  capture_.clear();

  ASSERT_TRUE(service_->ensure_config_row());
  auto expected = table;
  expected["history-cmd"] = {"Ctrl-R"};
  expected["shortcut-plane"] = {"Alt-Alt"};
  EXPECT_EQ(stored_hotkeys(config_column("hotkeys")), expected);
  EXPECT_NE(config_column("updated_at"), std::nullopt);
  EXPECT_THAT(service_info(), ElementsAre("更新"));
  // Completing the row saves it through the model, so the change is queued for a stamp.
  EXPECT_EQ(run_stamps(), 1u);
}

TEST_F(SettingsTest, OnlyTheMissingPromptIsFilled) {
  ASSERT_TRUE(service_->load_default_config());
  // Builds the full table by hand in reverse order: same contents, different text. The length test
  // puts a comma before every pair but the first, when the string is still just the opening brace.
  std::string reversed = "{";
  const auto table = default_hotkeys();
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (reversed.size() > 1) reversed += ',';
    reversed += utils::json::to_text(it->first) + ":" + utils::json::to_text(it->second);
  }
  reversed += "}";
  // The NULL prompt gives the completion a reason to save the row, while the hotkeys are already
  // complete.
  exec(R"(UPDATE "config" SET "hotkeys" = ')" + reversed + R"(', "command_prompt" = NULL)");

  ASSERT_TRUE(service_->ensure_config_row());
  EXPECT_EQ(compact(config_column("command_prompt")), kAllOnPrompt);
  // Compares raw text, not tables, so writing the same actions back in another order would fail.
  EXPECT_EQ(config_column("hotkeys"), reversed);
}

// A section counts as missing only when the column is SQL NULL; a stored JSON null is a value and
// stays. sync_settings is not filled even when NULL. The malformed cases blank a second column so
// that completion has work to do, and then check that the unreadable section comes through
// unchanged and does not stop it.
TEST_F(SettingsTest, CompletionFillsOnlySqlNullSections) {
  struct Case {
    const char* name;
    const char* update;
    const char* column;
    std::optional<std::string> expected;  // compact form; none: SQL NULL
  };
  const std::vector<Case> cases = {
      {"highlight NULL", R"("highlight" = NULL)", "highlight", default_highlight_text()},
      {"highlight JSON null", R"("highlight" = 'null')", "highlight", "null"},
      {"sync_settings NULL", R"("sync_settings" = NULL)", "sync_settings", std::nullopt},
      {"malformed terminal", R"("terminal" = '{"fontSize":"big"}', "highlight" = NULL)", "terminal",
       R"({"fontSize":"big"})"},
      {"malformed app", R"("app" = '[1]', "command_prompt" = NULL)", "app", "[1]"},
  };
  for (const auto& c : cases) {
    // Each case starts from a newly created row, so the damage done by one update cannot reach the
    // next.
    remove_row();
    ASSERT_TRUE(service_->load_default_config()) << c.name;
    exec(std::string(R"(UPDATE "config" SET )") + c.update);
    auto done = service_->ensure_config_row();
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    const auto stored = config_column(c.column);
    // Maps SQL NULL to an empty optional by hand, because compact() would turn it into its marker
    // text.
    EXPECT_EQ(stored ? std::optional<std::string>(compact(stored)) : std::nullopt, c.expected) << c.name;
    EXPECT_EQ(config_column("env_id"), "1") << c.name;
  }
}

TEST_F(SettingsTest, EmptiedTableGetsANewRow) {
  ASSERT_TRUE(service_->load_default_config());
  const auto first_id = config_column("id");
  // Makes the old row differ from the defaults, so the checks below can tell a newly built row
  // from the old one coming back.
  exec(R"(UPDATE "config" SET "app" = '{"language":"en-US","enableAutoUpdate":false,"enableAnalysis":false}')");
  remove_row();

  ASSERT_TRUE(service_->load_default_config());
  EXPECT_EQ(count("config"), 1);
  EXPECT_NE(config_column("id"), first_id);
  EXPECT_EQ(compact(config_column("app")), R"({"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true})");
}

// The failures must leave the database as it was, whether the table is empty or holds a row. The
// second case has a complete stored row and still fails, so the defaults have to parse even when
// nothing is missing.
TEST_F(SettingsTest, BrokenDefaultsOrStoredTableChangeNothing) {
  struct Case {
    const char* name;
    std::string defaults;
    bool with_row;
    const char* stored_hotkeys;  // replaces the stored table when set
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unparsable defaults, empty table", "hotkeys:\nhotkeys:\n", false, nullptr, "duplicate field `hotkeys`"},
      {"unparsable defaults, stored row", "highlight:\n  - status: true\n", true, nullptr, "missing field `regular`"},
      {"defaults without hotkeys", "highlight: []\n", true, nullptr, "the default configuration has no hotkeys"},
      {"stored table of the wrong shape", std::string(service::config::default_config_text()), true,
       R"({"copy":"Ctrl-C"})", "invalid type: string \"Ctrl-C\", expected a sequence"},
  };
  for (const auto& c : cases) {
    remove_row();
    if (c.with_row) ASSERT_TRUE(service_->load_default_config()) << c.name;
    // Blanking the prompt as well gives the completion something it could fill. The prompt must
    // still be NULL afterwards, which shows that a bad hotkeys table stops the whole save and not
    // just its own column.
    if (c.stored_hotkeys)
      exec(std::string(R"(UPDATE "config" SET "command_prompt" = NULL, "hotkeys" = ')") + c.stored_hotkeys + "'");
    // quote() turns NULL into the word NULL, so a blank prompt or updated_at does not make the
    // whole concatenation NULL and hide a change in the other columns.
    const auto before =
        scalar(R"(SELECT quote("hotkeys") || quote("command_prompt") || quote("updated_at") FROM "config")");

    // The row above comes from the fixture's service with working defaults; only this second
    // service is given the text of the case.
    auto service = make_service(c.defaults);
    auto done = service->load_default_config();
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().message, c.error) << c.name;
    EXPECT_EQ(count("config"), c.with_row ? 1 : 0) << c.name;
    EXPECT_EQ(scalar(R"(SELECT quote("hotkeys") || quote("command_prompt") || quote("updated_at") FROM "config")"),
              before)
        << c.name;
  }
}

// All actions live in one JSON column, so two writers that read the same table and each save their
// own copy would lose one of the changes. Each writer adds an action of its own, which makes any
// lost write show up as a missing key.
TEST_F(SettingsTest, ConcurrentHotkeyWritersLoseNothing) {
  ASSERT_TRUE(service_->load_default_config());
  constexpr int kWriters = 32;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it while threads start.
    // Writer 3 sends the id action-3 with the single chord F3.
    threads.emplace_back([this, i] {
      auto answer = call("upd_hotkey",
                         R"({"id":"action-)" + std::to_string(i) + R"(","hotkeys":["F)" + std::to_string(i) + R"("]})");
      EXPECT_TRUE(answer.resolved) << answer.text();
    });
  }
  // The completion rewrites the whole table too: take an action away now and then so it has work.
  threads.emplace_back([this] {
    for (int round = 0; round < 8; ++round) {
      // Removes the action in a single UPDATE statement instead of a read followed by a write, so
      // this step cannot itself drop an action added by a writer.
      exec(R"(UPDATE "config" SET "hotkeys" = json_remove("hotkeys", '$.home'))");
      auto done = service_->ensure_config_row();
      EXPECT_TRUE(done) << done.error().message;
    }
  });
  // All threads must be joined before the table is read, and before the vector is destroyed, since
  // destroying a joinable thread terminates the program.
  for (auto& thread : threads) thread.join();

  const auto table = stored_hotkeys(config_column("hotkeys"));
  for (int i = 0; i < kWriters; ++i) {
    auto found = table.find("action-" + std::to_string(i));
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(found, table.end()) << i;
    EXPECT_EQ(found->second, std::vector<std::string>{"F" + std::to_string(i)});
  }
}

TEST_F(SettingsTest, StartUpSlotCreatesTheRow) {
  const auto steps = startup::default_optional_steps(service_);
  // Tests that the slot is filled, without calling it; the call follows further down.
  ASSERT_TRUE(steps.load_default_config);
  ASSERT_TRUE(steps.register_data_changed);
  auto done = steps.load_default_config();
  ASSERT_TRUE(done) << done.error().message;
  // Reads as row count, env_id and whether updated_at is NULL, so "1|1|1" means one row that was
  // never updated. The parentheses are needed because || binds tighter than IS NULL.
  EXPECT_EQ(scalar(R"(SELECT count(*) || '|' || "env_id" || '|' || ("updated_at" IS NULL) FROM "config")"), "1|1|1");
  // A second start finds the row complete: still one row, and still no update time.
  ASSERT_TRUE(steps.load_default_config());
  EXPECT_EQ(scalar(R"(SELECT count(*) || '|' || "env_id" || '|' || ("updated_at" IS NULL) FROM "config")"), "1|1|1");
}

}  // namespace
}  // namespace settings_test
