// YAML as reader events: what each scalar spelling becomes, and which texts are refused whole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "service/config/yaml_source.hpp"
#include "utils/json/json.hpp"

namespace {

using service::config::YamlSource;
using utils::json::EventKind;

// The document as a tree through the shared reader, or the reader's message.
std::string tree_or_error(const std::string& text) {
  // The reader pulls events from the source, so the source has to outlive it.
  YamlSource source(text);
  utils::json::Reader reader(source);
  nlohmann::ordered_json tree;
  const utils::json::Event first = reader.next();
  // The chain stops at the first failure, leaving that step's message in the reader. expect_end
  // makes content after the first value an error too, so a tree is returned only for a text read
  // to its end.
  if (reader.ok() && reader.read_tree(first, tree) && reader.expect_end()) return tree.dump();
  return "error: " + reader.error();
}

TEST(YamlSource, ScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  // Only the listed plain spellings convert: nUll, yes, 1_000 and 12:30 stay strings, as does
  // anything quoted. 0o17 gives 8 + 7 = 15 and 0x1F gives 16 + 15 = 31. The two long integers are
  // the largest unsigned and the smallest signed 64-bit values, the last ones kept exact. 1e3
  // prints as 1000.0 because an exponent makes it floating even when the value is whole.
  const std::vector<Case> cases = {
      {"v:", R"({"v":null})"},
      {"v: ~", R"({"v":null})"},
      {"v: null", R"({"v":null})"},
      {"v: Null", R"({"v":null})"},
      {"v: NULL", R"({"v":null})"},
      {"v: nUll", R"({"v":"nUll"})"},
      {"v: 'null'", R"({"v":"null"})"},
      {"v: \"~\"", R"({"v":"~"})"},
      {"v: true", R"({"v":true})"},
      {"v: False", R"({"v":false})"},
      {"v: TRUE", R"({"v":true})"},
      {"v: yes", R"({"v":"yes"})"},
      {"v: 'true'", R"({"v":"true"})"},
      {"v: 70", R"({"v":70})"},
      {"v: '70'", R"({"v":"70"})"},
      {"v: +7", R"({"v":7})"},
      {"v: -7", R"({"v":-7})"},
      {"v: -0", R"({"v":0})"},
      {"v: 0o17", R"({"v":15})"},
      {"v: 0x1F", R"({"v":31})"},
      {"v: 0x", R"({"v":"0x"})"},
      {"v: 18446744073709551615", R"({"v":18446744073709551615})"},
      {"v: -9223372036854775808", R"({"v":-9223372036854775808})"},
      {"v: 1.5", R"({"v":1.5})"},
      {"v: 1e3", R"({"v":1000.0})"},
      {"v: .5", R"({"v":0.5})"},
      {"v: 1.", R"({"v":1.0})"},
      {"v: 1e", R"({"v":"1e"})"},
      {"v: 1_000", R"({"v":"1_000"})"},
      {"v: 12:30", R"({"v":"12:30"})"},
      {"v: 'it''s'", R"({"v":"it's"})"},
      {"v: \"a\\tb\"", R"({"v":"a\tb"})"},
      {"v: [ ]", R"({"v":[]})"},
      {"v: {}", R"({"v":{}})"},
      {"70: x", R"({"70":"x"})"},
      {"'quoted key': x", R"({"quoted key":"x"})"},
      {"v:\r\n  - a\r\n  -\r\n", R"({"v":["a",null]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_or_error(c.yaml), c.json) << c.yaml;
}

TEST(YamlSource, HugeNumbersBecomeFloating) {
  // The first two values lie one step beyond the 64-bit limits, at 2^64 and -2^63 - 1. 1e400
  // exceeds the range of a double and becomes infinity, while 1e-400 is too small and becomes
  // zero.
  YamlSource source("[18446744073709551616, -9223372036854775809, 1e400, -1e400, 1e-400, .inf, -.Inf, .NaN]");
  utils::json::Reader reader(source);
  ASSERT_EQ(reader.next().kind, EventKind::begin_array);
  std::vector<double> values;
  for (utils::json::Event e = reader.next(); e.kind != EventKind::end_array; e = reader.next()) {
    // Besides checking the kind, this ends the loop on an error event, which would otherwise never
    // reach end_array.
    ASSERT_EQ(e.kind, EventKind::floating);
    values.push_back(e.floating);
  }
  // Must be an ASSERT, since the lines below index up to 7.
  ASSERT_EQ(values.size(), 8u);
  EXPECT_DOUBLE_EQ(values[0], 18446744073709551616.0);
  // The literal itself rounds to -2^63, the nearest double, so the kind check in the loop is what
  // shows the integer path was left.
  EXPECT_DOUBLE_EQ(values[1], -9223372036854775809.0);
  EXPECT_TRUE(std::isinf(values[2]) && values[2] > 0);
  EXPECT_TRUE(std::isinf(values[3]) && values[3] < 0);
  EXPECT_EQ(values[4], 0.0);
  EXPECT_TRUE(std::isinf(values[5]) && values[5] > 0);
  EXPECT_TRUE(std::isinf(values[6]) && values[6] < 0);
  // NaN is unequal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(values[7]));
}

TEST(YamlSource, DocumentsWithoutContentReadAsNull) {
  // An empty text, a lone comment, a bare document marker and an explicit null all give the same
  // result.
  for (const char* text : {"", "# only a comment\r\n", "---\n", "~"}) EXPECT_EQ(tree_or_error(text), "null") << text;
}

TEST(YamlSource, RepeatedKeysReachTheReader) {
  // Each occurrence is its own key event, so a record reader can refuse the repeat.
  YamlSource source("a: 1\na: 2\n");
  std::vector<std::string> keys;
  for (utils::json::Event e = source.next(); e.kind != EventKind::end_of_input; e = source.next()) {
    // A refused source goes on returning errors, so without this stop the loop would not reach
    // end_of_input.
    ASSERT_NE(e.kind, EventKind::error) << e.text;
    if (e.kind == EventKind::key) keys.emplace_back(e.text);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a"}));
}

TEST(YamlSource, RefusedTextsYieldNoPartialValue) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a: 1\n---\nb: 2\n", "error: the text holds more than one YAML document at line 2 column 1"},
      {"a: &x 1\nb: *x\n", "error: aliases are not supported at line 2 column 4"},
      {"a: !!str 5\n", "error: explicit tags are not supported: `tag:yaml.org,2002:str` at line 1 column 4"},
      {"a: !!map {}\n", "error: explicit tags are not supported: `tag:yaml.org,2002:map` at line 1 column 4"},
      {"? [a]\n: 1\n", "error: a mapping key must be a scalar at line 1 column 3"},
      {"~: 1\n", "error: a mapping key must not be null at line 1 column 1"},
      {"a: [1, 2\n", "error: end of sequence flow not found at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_or_error(c.yaml), c.message) << c.yaml;
    // The refusal comes first, before any event of the text.
    YamlSource source(c.yaml);
    EXPECT_EQ(source.next().kind, EventKind::error) << c.yaml;
    // Asking again must not move past the refusal into the events of the text.
    EXPECT_EQ(source.next().kind, EventKind::error) << c.yaml;
  }
}

TEST(YamlSource, DeepNestingIsRefused) {
  // The limit is tested from both sides: kMaxDepth - 1 nested arrays are read, and one level more
  // is refused.
  const std::string shallow =
      std::string(utils::json::kMaxDepth - 1, '[') + std::string(utils::json::kMaxDepth - 1, ']');
  // rfind with position 0 matches only at the start, so npos means the result does not begin with
  // "error".
  EXPECT_EQ(tree_or_error(shallow).rfind("error", 0), std::string::npos);
  const std::string deep = std::string(utils::json::kMaxDepth, '[') + std::string(utils::json::kMaxDepth, ']');
  // Only the beginning is compared, which leaves whatever follows in the message open.
  EXPECT_EQ(tree_or_error(deep).rfind("error: recursion limit exceeded", 0), 0u) << tree_or_error(deep);
}

}  // namespace
