// Reading from an already parsed ordered_json: the same rules and texts as from text, without
// positions; and the single-value reads that command arguments go through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "records.hpp"

namespace {

using json_test::Mode;
using json_test::ModeByName;
using json_test::Sample;
using json_test::SshParam;
using nlohmann::ordered_json;
using utils::json::from_text;
using utils::json::from_value;

// Folds a read into one string, so accepted and refused cases can both be checked with a single
// EXPECT_EQ. "ok" says only that a value came back; the value itself is dropped.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

std::string without_position(std::string message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// Each text goes through both readers and the two outcomes are compared with each other, so no
// expected value is typed here. The texts must be well-formed JSON, since ordered_json::parse
// throws on a syntax error before from_value is reached.
TEST(ValueReader, MatchesTheTextReader) {
  // Everything the text reader accepts or refuses once parsed; duplicate keys and the long array
  // form are left out on purpose (nlohmann merges the one, command arguments word the other).
  const std::string texts[] = {
      R"({"name":"a","level":1})",
      R"({"level":1})",
      R"({"flag":true,"Name":"a"})",
      R"({"name":1,"level":1})",
      R"({"name":null,"level":1})",
      R"({"name":{"a":1},"level":1})",
      R"({"name":"a","level":1.0})",
      R"({"name":"a","level":1e3})",
      R"({"name":"a","level":"1"})",
      R"({"name":"a","level":40000})",
      R"({"name":"a","level":1,"port":-1})",
      R"({"name":"a","level":1,"port":70000,"flag":2})",
      R"({"name":"a","level":1,"flag":"true"})",
      R"({"x":{"deep":[[[{}]]]},"name":"","level":0,"port":null,"flag":null})",
      R"(["a",1,null,true])",
      R"(["a",1,null])",
      R"([])",
      R"("x")",
      R"(null)",
      R"(12)",
  };
  for (const auto& text : texts) {
    const auto from_source_text = from_text<Sample>(text);
    const auto from_parsed = from_value<Sample>(ordered_json::parse(text));
    // Must stop the test on a mismatch: the branches below look only at from_parsed and then use
    // the value or the error of both results.
    ASSERT_EQ(from_source_text.has_value(), from_parsed.has_value()) << text;
    if (from_parsed) {
      EXPECT_EQ(*from_parsed, *from_source_text) << text;
    } else {
      EXPECT_EQ(from_parsed.error(), without_position(from_source_text.error())) << text;
      // The comparison above strips one marker, and only from the text reader's message. This line
      // makes sure the value reader's message carries none at all.
      EXPECT_EQ(from_parsed.error().find(" at line "), std::string::npos);
    }
  }

  // One accepted list, mixing the object form and the positional array form of a record; one
  // refused inside its second element, where `{}` has no fields; and one refused at the top, since
  // a map is not a sequence.
  const std::string lists[] = {R"([{"name":"a","level":1},["b",2,3,false]])", R"([{"name":"a","level":1},{}])", "{}"};
  for (const auto& text : lists) {
    const auto a = from_text<std::vector<Sample>>(text);
    const auto b = from_value<std::vector<Sample>>(ordered_json::parse(text));
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    if (b)
      EXPECT_EQ(*a, *b);
    else
      EXPECT_EQ(b.error(), without_position(a.error()));
  }
}

// Sample has four fields (name, level, port, flag), so these arrays run over by two and by one. By
// default the message counts the whole array, 6 for the first one, not just the surplus. With
// LongArray::trailing_characters the surplus gets a fixed text without a count.
TEST(ValueReader, LongArrayForm) {
  EXPECT_EQ(error_of(from_value<Sample>(ordered_json::parse(R"(["a",1,null,null,5,[6]])"))),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(error_of(from_value<Sample>(ordered_json::parse(R"(["a",1,null,null,5])"),
                                        {.long_array = utils::json::LongArray::trailing_characters})),
            "trailing characters");
}

TEST(ValueReader, NestingLimit) {
  // Depth counts the arrays themselves: nested(1) is `[]`, and each of the depth - 1 rounds wraps
  // one more around it. The limit thus lies between 127 levels, which are read, and 128, which are
  // refused.
  auto nested = [](std::size_t depth) {
    ordered_json v = ordered_json::array();
    for (std::size_t i = 1; i < depth; ++i) v = ordered_json::array({std::move(v)});
    return v;
  };
  EXPECT_EQ(error_of(from_value<ordered_json>(nested(127))), "ok");
  EXPECT_EQ(error_of(from_value<ordered_json>(nested(128))), "recursion limit exceeded");
}

// What the command dispatcher asks of one argument value.
TEST(ValueReader, CommandArgumentKinds) {
  struct Case {
    // Type-erased, so that readers for different C++ types can share one table.
    std::function<std::string(const ordered_json&)> read;
    ordered_json value;
    std::string expected;  // the value read, or the reason
  };
  // The argument only carries a type; its value is never used. The lambda it returns reads that
  // type and writes the result back as JSON text, so expected strings for accepted values are
  // JSON: an empty string shows as `""` and an empty optional as `null`. Errors appear as they
  // are.
  auto reader = [](auto zero) {
    using T = decltype(zero);
    return [](const ordered_json& value) -> std::string {
      auto v = from_value<T>(value);
      if (!v) return v.error();
      return utils::json::to_text(*v);
    };
  };
  const auto u16 = reader(std::uint16_t{});
  const auto i8 = reader(std::int8_t{});
  const auto i16 = reader(std::int16_t{});
  const auto i32 = reader(std::int32_t{});
  const auto opt_i32 = reader(std::optional<std::int32_t>{});
  const auto opt_u64 = reader(std::optional<std::uint64_t>{});
  const auto text = reader(std::string{});
  const auto opt_text = reader(std::optional<std::string>{});
  const auto flag = reader(bool{});
  const auto texts = reader(std::vector<std::string>{});
  const auto bytes = reader(std::vector<std::uint8_t>{});
  const auto samples = reader(std::vector<Sample>{});
  // Written out by hand because reader() passes on a type alone, while Mode is read and written
  // here with ModeByName as a second template argument.
  const auto mode = [](const ordered_json& value) -> std::string {
    auto v = from_value<Mode, ModeByName>(value);
    return v ? utils::json::to_text<Mode, ModeByName>(*v) : v.error();
  };

  // Two refusals are kept apart. A value of the right kind but out of range or unknown is an
  // "invalid value", such as 70000 for u16 or "on" for a mode; another kind is an "invalid type",
  // such as 22.5 for u16. Optionals accept null and otherwise name the inner type, so 1.5 for
  // opt_i32 says "expected i32". In the samples rows the unknown key `ip` is skipped and the
  // absent port is written as null.
  const Case cases[] = {
      {u16, 65535, "65535"},
      {u16, 70000, "invalid value: integer `70000`, expected u16"},
      {u16, -1, "invalid value: integer `-1`, expected u16"},
      {u16, 22.5, "invalid type: floating point `22.5`, expected u16"},
      {u16, nullptr, "invalid type: null, expected u16"},
      {u16, "22", R"(invalid type: string "22", expected u16)"},
      {i8, -128, "-128"},
      {i8, 128, "invalid value: integer `128`, expected i8"},
      {i16, -32769, "invalid value: integer `-32769`, expected i16"},
      {i32, 2147483648u, "invalid value: integer `2147483648`, expected i32"},
      {opt_i32, nullptr, "null"},
      {opt_i32, -5, "-5"},
      {opt_i32, 1.5, "invalid type: floating point `1.5`, expected i32"},
      {opt_u64, 18446744073709551615u, "18446744073709551615"},
      {opt_u64, -1, "invalid value: integer `-1`, expected u64"},
      {text, "", R"("")"},
      {text, nullptr, "invalid type: null, expected a string"},
      {text, 5, "invalid type: integer `5`, expected a string"},
      {opt_text, nullptr, "null"},
      {flag, true, "true"},
      {flag, 1, "invalid type: integer `1`, expected a boolean"},
      {texts, ordered_json::array({"a", "b"}), R"(["a","b"])"},
      {texts, ordered_json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {texts, "a", R"(invalid type: string "a", expected a sequence)"},
      {texts, ordered_json::object(), "invalid type: map, expected a sequence"},
      {bytes, ordered_json::array({0, 255}), "[0,255]"},
      {bytes, ordered_json::array({0, 256}), "invalid value: integer `256`, expected u8"},
      {bytes, ordered_json::binary({1, 2, 3}), "[1,2,3]"},
      {samples, ordered_json::parse(R"([{"name":"a","level":1,"ip":"x"}])"),
       R"([{"name":"a","level":1,"port":null,"flag":null}])"},
      {samples, ordered_json::parse(R"([{"name":"a"}])"), "missing field `level`"},
      {mode, "On", R"("On")"},
      {mode, "on", R"(invalid value: string "on", expected Off or On)"},
      {mode, 1, "invalid type: integer `1`, expected a mode name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.expected) << c.value.dump();
}

// Mode appears as a plain field, an optional and a list, and the names must convert in all three.
// The text also leaves out pwd, private_key, forwards and offset, which must not stop the read,
// and gives ratio as the integer 3 for a floating-point field.
TEST(ValueReader, CustomKindsLiftOverOptionalAndLists) {
  auto p = from_value<SshParam>(ordered_json::parse(
      R"({"channel_id":"c","tty_size":[80,24,0,0],"username":"u","token":"t","tags":[],"sizes":[],
          "mode":"On","fallback":null,"modes":["Off","On"],"ratio":3})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->mode, Mode::on);
  EXPECT_EQ(p->fallback, std::nullopt);
  EXPECT_EQ(p->modes, (std::vector<Mode>{Mode::off, Mode::on}));
  EXPECT_EQ(p->ratio, 3.0);
  // tty_size came as an array, so its elements fill the fields in declared order and the first,
  // 80, lands in cols.
  EXPECT_EQ(p->tty_size.cols, 80);

  // A value of the wrong kind names the struct alone; an array that is too short also states its
  // own length and the number of elements needed, here 2 against 4.
  EXPECT_EQ(error_of(from_value<SshParam>(ordered_json::parse(
                R"({"channel_id":"c","tty_size":"x","username":"u","token":"t","tags":[],"sizes":[],"mode":"On","modes":[],"ratio":3})"))),
            R"(invalid type: string "x", expected struct TtySize)");
  EXPECT_EQ(error_of(from_value<SshParam>(ordered_json::parse(
                R"({"channel_id":"c","tty_size":[80,24],"username":"u","token":"t","tags":[],"sizes":[],"mode":"On","modes":[],"ratio":3})"))),
            "invalid length 2, expected struct TtySize with 4 elements");
}

// The keys are deliberately out of alphabetical order, "b" before "a" and "d" before "c", so a
// detour through a sorting JSON type would show in the dumped text.
TEST(ValueReader, JsonValueFieldsKeepTheirOrder) {
  const ordered_json arg = ordered_json::parse(R"({"forwards":{"b":1,"a":[{"d":1,"c":2}]}})");
  struct Holder {
    std::optional<ordered_json> forwards;
    static constexpr auto json_record() {
      return utils::json::record("Holder", utils::json::field("forwards", &Holder::forwards));
    }
  };
  auto h = from_value<Holder>(arg);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->forwards->dump(), R"({"b":1,"a":[{"d":1,"c":2}]})");
  // Null could also be held as a JSON value inside the optional; the rule is that it leaves the
  // optional empty.
  EXPECT_EQ(from_value<Holder>(ordered_json::parse(R"({"forwards":null})"))->forwards, std::nullopt);
}

}  // namespace
