// The built-in default configuration: the exact asset, what it parses to, and how changed texts fail.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/config/default_config.hpp"

namespace {

using service::config::HotkeyTable;
using service::config::parse_default_config_text;

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// getline strips the newline and adds no empty element after a final one, so "a\nb\n" gives two
// lines. The line counts checked below rely on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Parses a changed text; the stream must hold only the banner when it fails.
utils::Result<service::config::TemConfig> parse(const std::string& text, std::string* written = nullptr) {
  std::ostringstream out;
  auto parsed = parse_default_config_text(text, out);
  // Filled before the outcome is looked at, so a caller gets the stream text for a failed parse
  // too.
  if (written) *written = out.str();
  // EXPECT rather than ASSERT, because a fatal assertion expands to a bare return and this helper
  // returns a value. The yaml text is streamed in so that a table-driven caller shows which input
  // failed.
  if (!parsed) EXPECT_EQ(out.str(), "-------------------\n") << text;
  return parsed;
}

TEST(DefaultConfigAsset, GoldenFigures) {
  const std::string_view text = service::config::default_config_text();
  EXPECT_TRUE(text.starts_with("app:\r\n"));
  EXPECT_TRUE(text.ends_with("    status: true\r\n\r\n"));
  std::size_t crlf = 0;
  // Checks the pairing from both sides: a CR needs an LF after it and an LF needs a CR before it.
  // Once the loop passes, the number of CRs is also the number of line ends. The bounds tests come
  // first in each condition so that a CR at the very end or an LF at the very start fails instead
  // of indexing outside the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
      ++crlf;
    } else if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
    }
  }
  // Adding or removing a line in the asset changes this figure, so the two must be edited
  // together.
  EXPECT_EQ(crlf, 138u);
  EXPECT_TRUE(utils::json::is_valid_utf8(text));

  // The embedded text is the file in the source tree, byte for byte.
  std::ifstream file(NORVIK_SOURCE_DIR "/src/service/config/default_config.yaml", std::ios::binary);
  ASSERT_TRUE(file);
  // Opened in binary mode, so no platform turns CRLF into LF on reading and the comparison stays
  // byte for byte. The braces keep this a variable definition; with parentheses it could be read
  // as a function declaration.
  const std::string on_disk{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(on_disk, text);
}

TEST(DefaultConfigAsset, ParsesToTheBuiltInTables) {
  std::string written;
  auto config = parse(std::string(service::config::default_config_text()), &written);
  ASSERT_TRUE(config) << config.error().message;

  // Compared as a whole, so an extra action fails as well as a missing one. An action with an
  // empty list, such as duplicate-tab or clear, is present without a chord, which is not the same
  // as being absent from the table.
  const HotkeyTable expected_hotkeys = {
      {"broadcast-all-tabs", {"Ctrl-ALT-Shift-I"}},
      {"history-cmd", {"Ctrl-R"}},
      {"move-tab-left", {"Ctrl-Shift-PageUp"}},
      {"move-tab-right", {"Ctrl-Shift-PageDown"}},
      {"toggle-fullscreen", {"F11", "Alt-Enter"}},
      {"close-tab", {"Ctrl-Shift-W"}},
      {"next-tab", {"Ctrl-Shift-Right", "Ctrl-Tab"}},
      {"previous-tab", {"Ctrl-Shift-Left", "Ctrl-Shift-Tab"}},
      {"duplicate-tab", {}},
      {"tab-1", {"Alt-1"}},
      {"tab-2", {"Alt-2"}},
      {"tab-3", {"Alt-3"}},
      {"tab-4", {"Alt-4"}},
      {"tab-5", {"Alt-5"}},
      {"tab-6", {"Alt-6"}},
      {"tab-7", {"Alt-7"}},
      {"tab-8", {"Alt-8"}},
      {"tab-9", {"Alt-9"}},
      {"tab-10", {"Alt-0"}},
      {"ctrl-c", {"Ctrl-C"}},
      {"copy", {"Ctrl-Shift-C"}},
      {"paste", {"Ctrl-Shift-V", "Ctrl-V", "Shift-Insert"}},
      {"select-all", {"Ctrl-Shift-A"}},
      {"clear", {}},
      {"home", {"Home"}},
      {"end", {"End"}},
      {"previous-word", {"Ctrl-Left"}},
      {"next-word", {"Ctrl-Right"}},
      {"delete-previous-word", {"Ctrl-Backspace"}},
      {"delete-line", {"Ctrl-Shift-Backspace"}},
      {"delete-next-word", {"Ctrl-Delete"}},
      {"search", {"Ctrl-Shift-F"}},
      {"scroll-to-top", {"Ctrl-PageUp"}},
      {"scroll-up", {"Alt-PageUp"}},
      {"scroll-down", {"Alt-PageDown"}},
      {"scroll-to-bottom", {"Ctrl-PageDown"}},
      {"shortcut-plane", {"Alt-Alt"}},
  };
  ASSERT_TRUE(config->hotkeys);
  EXPECT_EQ(config->hotkeys->size(), 37u);
  EXPECT_EQ(*config->hotkeys, expected_hotkeys);
  // The asset does start with an "app:" key, but a key with no value reads as an absent section.
  EXPECT_FALSE(config->app);
  EXPECT_FALSE(config->terminal);

  struct Rule {
    const char* regular;
    const char* font_color;
    std::uint32_t order;
    const char* remark;
  };
  // Listed in the order the parser must return them, not just as a set: 70, then five rules that
  // tie at 80, then 85 and 90. Raw strings keep the backslashes exactly as the parsed regex holds
  // them.
  const std::vector<Rule> rules = {
      {R"((\d+\.){3}\d+(:\d+)?)", "#BA55D3", 70, "IP地址与端口号"},
      {R"((d|-|l|b|c|p|s)((r|-)(w|-)(x|-)){3})", "#FF6347", 80, "权限"},
      {R"(\b\d+(\.\d+)?[KMGTP]i?B?\b)", "#FFF8B0", 80, "文件大小"},
      {R"(https?:[/]{2}[^\s"'!*(){}|\\\^<>`]*[^\s"':,.!?{}|\\^~\[\]`()<>])", "#FFA500", 80, "链接"},
      {R"(\b(if|then|else|elif|fi|case|esac|for|select|while|until|do|done|in|function|time|coproc)\b)", "#DB7093", 80,
       "关键字"},
      {R"(\b(echo|ls|cd|pwd|touch|mkdir|rm|rmdir|mv|cp|cat|more|less|head|tail|grep|find|man|info|whatis|whereis|which|type|help)\b)",
       "#4682B4", 80, "内置命令"},
      {R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\s+\d{1,2}\s+(\d{4}|\d{2}:\d{2}(:\d{2})?)|\d{2}:\d{2}(:\d{2})?|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})",
       "#7CFC00", 85, "时间"},
      {R"(\b(\d+)(\.\d+)?\b)", "#40E0D0", 90, "数字"},
  };
  ASSERT_TRUE(config->highlight);
  // Fatal on a mismatch, since the loop below indexes the parsed list by positions taken from this
  // table.
  ASSERT_EQ(config->highlight->size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& got = (*config->highlight)[i];
    EXPECT_EQ(got.regular, rules[i].regular) << i;
    // The expected value is wrapped in an optional so that an absent color and an empty one cannot
    // pass for each other.
    EXPECT_EQ(got.font_color, std::optional<std::string>(rules[i].font_color)) << i;
    EXPECT_EQ(got.background_color, std::nullopt) << i;
    EXPECT_EQ(got.order, std::optional<std::uint32_t>(rules[i].order)) << i;
    EXPECT_EQ(got.remark, std::optional<std::string>(rules[i].remark)) << i;
    EXPECT_TRUE(got.status) << i;
  }
  // Index 3 is the link rule, whose character class holds a double quote, a single quote and an
  // exclamation mark in a row. A single quote left doubled, as YAML writes it inside single
  // quotes, would break this match.
  EXPECT_NE((*config->highlight)[3].regular.find("\"'!"), std::string::npos);

  // A successful parse writes the banner and then one line for hotkeys and one for highlight. A
  // failed parse stops at the banner, which is what the parse helper checks.
  const auto stream = lines_of(written);
  ASSERT_EQ(stream.size(), 3u) << written;
  EXPECT_EQ(stream[0], "-------------------");
  EXPECT_TRUE(stream[1].starts_with("hotkeys: Some({")) << stream[1];
  EXPECT_TRUE(stream[2].starts_with("highlight: Some([")) << stream[2];

  // The rules as the settings row stores them.
  const std::string compact = utils::json::to_text(*config->highlight);
  EXPECT_TRUE(compact.starts_with(
      R"([{"regular":"(\\d+\\.){3}\\d+(:\\d+)?","fontColor":"#BA55D3","backgroundColor":null,"order":70,"remark":"IP地址与端口号","status":true},)"))
      << compact;
}

// Every text goes through the parse helper, so each case checks two things: the exact error
// message, and that nothing but the banner was written before the failure.
TEST(DefaultConfigText, ChangedTextsFailWhole) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;
  };
  // A valid rule placed ahead of the empty entry, so the error in that case can come only from the
  // bare dash, which fails on its first required field.
  const std::string rule = "  - regular: 'x'\n    status: true\n";
  // Quoting decides the type: 'null', '70' and 'true' in quotes are strings and are refused, where
  // the plain null of the next test counts as absent. A repeated section fails even when both
  // occurrences are empty, as in the case with app twice.
  const std::vector<Case> cases = {
      {"hotkeys twice", "hotkeys:\n  a: []\nhotkeys:\n  b: []\n", "duplicate field `hotkeys`"},
      {"app twice", "app:\napp:\n", "duplicate field `app`"},
      {"order twice", "highlight:\n  - regular: 'x'\n    order: 1\n    order: 2\n    status: true\n",
       "duplicate field `order`"},
      {"no regular", "highlight:\n  - status: true\n", "missing field `regular`"},
      {"no status", "highlight:\n  - regular: 'x'\n", "missing field `status`"},
      {"an empty entry", "highlight:\n" + rule + "  -\n", "missing field `regular`"},
      {"a rule as a sequence", "highlight:\n  - ['x', null, null, 70, null, true]\n",
       "invalid type: sequence, expected struct Highlight"},
      {"the document as a sequence", "- 1\n", "invalid type: sequence, expected struct TemConfig"},
      {"app as a sequence", "app: ['zh-CN', true, true]\n", "invalid type: sequence, expected struct App"},
      {"app quoted null", "app: 'null'\n", "invalid type: string \"null\", expected struct App"},
      {"order quoted", "highlight:\n  - regular: 'x'\n    order: '70'\n    status: true\n",
       "invalid type: string \"70\", expected u32"},
      {"order negative", "highlight:\n  - regular: 'x'\n    order: -1\n    status: true\n",
       "invalid value: integer `-1`, expected u32"},
      {"status quoted", "highlight:\n  - regular: 'x'\n    status: 'true'\n",
       "invalid type: string \"true\", expected a boolean"},
      {"a chord that is a number", "hotkeys:\n  tab-1:\n    - 1\n", "invalid type: integer `1`, expected a string"},
      {"two documents", "app:\n---\napp:\n", "the text holds more than one YAML document at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.yaml);
    // Fatal because the next line reads the error, which a successful parse does not have. It also
    // ends the test, so later cases do not run.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message, c.error) << c.name;
  }
}

TEST(DefaultConfigText, AbsentValuesAndRepeats) {
  // Five ways to leave sections out: an empty text, a tilde, a bare key, null in either case, and
  // an unknown key, which is ignored instead of refused.
  for (const char* text : {"", "app: ~\n", "app:\n", "terminal: null\nhighlight: NULL\nhotkeys: ~\n", "other: [1]\n"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << parsed.error().message;
    EXPECT_FALSE(parsed->hotkeys || parsed->app || parsed->terminal || parsed->highlight) << text;
  }

  // Repeats inside the hotkeys table are accepted, unlike repeated sections or rule fields: the
  // last one replaces the earlier list, so copy ends with B and C and the A is gone.
  auto repeated = parse("hotkeys:\n  copy: ['A']\n  paste: []\n  copy: ['B', 'C']\n");
  ASSERT_TRUE(repeated) << repeated.error().message;
  EXPECT_EQ(*repeated->hotkeys, (HotkeyTable{{"copy", {"B", "C"}}, {"paste", {}}}));

  auto app = parse("app:\n  language: en-US\n  enableAutoUpdate: false\n  enableAnalysis: true\n");
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(app->app, (service::config::App{"en-US", false, true}));
}

// A rule without an order, or with a null one, ranks like the largest u32. So e (1) and a (5) come
// first, then b (absent), c (4294967295) and d (null) tie and keep their order in the text, giving
// "eabcd". Rule e is switched off with status false and still stays in the list.
TEST(DefaultConfigText, RulesSortStablyByOrder) {
  auto parsed = parse(
      "highlight:\n"
      "  - {regular: a, order: 5, status: true}\n"
      "  - {regular: b, status: true}\n"
      "  - {regular: c, order: 4294967295, status: true}\n"
      "  - {regular: d, order: ~, status: true}\n"
      "  - {regular: e, order: 1, status: false}\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  std::string order;
  for (const auto& rule : *parsed->highlight) order += rule.regular;
  EXPECT_EQ(order, "eabcd");

  // The smallest inputs for the sort: no rule and one rule.
  for (const char* text : {"highlight: []\n", "highlight:\n  - {regular: z, order: 9, status: true}\n"}) {
    auto small = parse(text);
    ASSERT_TRUE(small) << text;
    EXPECT_LE(small->highlight->size(), 1u);
  }
}

}  // namespace
