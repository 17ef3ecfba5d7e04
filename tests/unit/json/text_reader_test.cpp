// Reading records from JSON text: the rules and the exact messages, with their positions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "records.hpp"

namespace {

using json_test::Model;
using json_test::Sample;
using utils::json::from_text;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

struct Case {
  std::string text;
  std::string expected;  // "ok" or the message
};

TEST(TextReader, RecordObjectFormErrors) {
  const Case cases[] = {
      {R"({"name":"a","level":1})", "ok"},
      {R"({"level":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"a"})", "missing field `level` at line 1 column 12"},
      // The first missing key in declaration order is named, whatever order the keys came in.
      {R"({"flag":true})", "missing field `name` at line 1 column 13"},
      // Keys are exact, case included; the misspelt one is skipped.
      {R"({"Name":"a","level":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","name":"b","level":1})", "duplicate field `name` at line 1 column 18"},
      // Also when the first occurrence was null.
      {R"({"port":null,"port":1,"name":"a","level":1})", "duplicate field `port` at line 1 column 19"},
      {R"({"name":1,"level":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":null,"level":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":{"a":1},"level":1})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":["a"],"level":1})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name":"a","level":null})", "invalid type: null, expected i16 at line 1 column 24"},
      {R"({"name":"a","level":1,"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 30"},
      {R"({"name":"a","level":1,"flag":"true"})",
       R"(invalid type: string "true", expected a boolean at line 1 column 35)"},
      {R"({"name":"a","level":1,"port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 34"},
      {R"({"name":"a","level":1,"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 31"},
      {R"({"name":"a","level":1,"port":22.5})",
       "invalid type: floating point `22.5`, expected u16 at line 1 column 33"},
      // Optional fields take null and absence alike.
      {R"({"name":"a","level":1,"port":null,"flag":null})", "ok"},
      // The record value itself must be an object or an array.
      {R"("x")", R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
      // Positions count lines and the bytes of the current line.
      {"{\n  \"name\": \"a\",\n  \"level\": 70000\n}", "invalid value: integer `70000`, expected i16 at line 3 column 16"},
      {"{\n\"level\":1\n}", "missing field `name` at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_text<Sample>(c.text)), c.expected) << c.text;
}

TEST(TextReader, UnknownKeysAreValidatedAndSkipped) {
  const Case cases[] = {
      {R"({"x":{"y":[1,{"z":null}],"w":"\u00e9"},"name":"a","x":2,"x":[],"level":1})", "ok"},
      // Whatever they hold, their syntax still counts.
      {R"({"x":[1,],"name":"a","level":1})", "trailing comma at line 1 column 9"},
      {R"({"x":{"y" 1},"name":"a","level":1})", "expected `:` at line 1 column 11"},
      {R"({"x":"\q","name":"a","level":1})", "invalid escape at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_text<Sample>(c.text)), c.expected) << c.text;
}

TEST(TextReader, KeysAreComparedAfterEscapes) {
  auto sample = from_text<Sample>(R"({"n\u0061me":"\"q\"","\u006cevel":-5})");
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->name, "\"q\"");
  EXPECT_EQ(sample->level, -5);
}

TEST(TextReader, ReadsValuesInAnyKeyOrder) {
  auto sample = from_text<Sample>(R"( { "flag" : false , "port":8080,"level":32767,"name":"" } )");
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(*sample, (Sample{"", 32767, 8080, false}));
}

TEST(TextReader, RecordArrayForm) {
  const Case cases[] = {
      {R"(["a",1,null,null])", "ok"},
      {R"(["a",1,null])", "invalid length 3, expected struct Sample with 4 elements at line 1 column 12"},
      {"[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["a",1,null,null,5])", "trailing characters at line 1 column 18"},
      {R"(["a","1",null,null])", R"(invalid type: string "1", expected i16 at line 1 column 8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_text<Sample>(c.text)), c.expected) << c.text;

  auto sample = from_text<Sample>(R"(["b",-2,443,true])");
  ASSERT_TRUE(sample);
  EXPECT_EQ(*sample, (Sample{"b", -2, 443, true}));
}

TEST(TextReader, LongArrayCanReportItsLength) {
  // Command arguments word a long array as a length error instead.
  utils::json::ReadOptions options{.long_array = utils::json::LongArray::invalid_length};
  EXPECT_EQ(error_of(from_text<Sample>(R"(["a",1,null,null,[5,6],{"x":7}])", options)),
            "invalid length 6, expected fewer elements in array at line 1 column 31");
  EXPECT_EQ(error_of(from_text<Sample>(R"(["a",1,null,null])", options)), "ok");
}

TEST(TextReader, IntegerKinds) {
  struct IntCase {
    std::function<std::string(std::string_view)> read;
    std::string text;
    std::string expected;  // the value read, or the message
  };
  auto reader = [](auto zero) {
    using T = decltype(zero);
    return [](std::string_view text) -> std::string {
      auto v = from_text<T>(text);
      return v ? fmt::format("{}", +*v) : v.error();
    };
  };
  const auto i8 = reader(std::int8_t{});
  const auto u8 = reader(std::uint8_t{});
  const auto i16 = reader(std::int16_t{});
  const auto u16 = reader(std::uint16_t{});
  const auto i32 = reader(std::int32_t{});
  const auto u32 = reader(std::uint32_t{});
  const auto i64 = reader(std::int64_t{});
  const auto u64 = reader(std::uint64_t{});
  const IntCase cases[] = {
      {i8, "-128", "-128"},
      {i8, "127", "127"},
      {i8, "128", "invalid value: integer `128`, expected i8 at line 1 column 3"},
      {i8, "-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {u8, "255", "255"},
      {u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {i16, "-32768", "-32768"},
      {i16, "40000", "invalid value: integer `40000`, expected i16 at line 1 column 5"},
      {i16, "-32769", "invalid value: integer `-32769`, expected i16 at line 1 column 6"},
      {i16, "1.0", "invalid type: floating point `1.0`, expected i16 at line 1 column 3"},
      {i16, "1e3", "invalid type: floating point `1000.0`, expected i16 at line 1 column 3"},
      {i16, "-0.5E-1", "invalid type: floating point `-0.05`, expected i16 at line 1 column 7"},
      {i16, R"("1")", R"(invalid type: string "1", expected i16 at line 1 column 3)"},
      {i16, "true", "invalid type: boolean `true`, expected i16 at line 1 column 4"},
      {u16, "65535", "65535"},
      {u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {u16, "-0", "invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {i32, "2147483647", "2147483647"},
      {i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {u32, "4294967295", "4294967295"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {u32, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {i64, "-9223372036854775808", "-9223372036854775808"},
      {i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {u64, "18446744073709551615", "18446744073709551615"},
      // Past 64 bits a whole number is only a double.
      {u64, "18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
      {u64, "null", "invalid type: null, expected u64 at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(TextReader, OtherScalarKinds) {
  EXPECT_EQ(*from_text<double>("22"), 22.0);
  EXPECT_EQ(*from_text<double>("-1.5e2"), -150.0);
  EXPECT_EQ(*from_text<double>("1e-400"), 0.0);
  EXPECT_EQ(error_of(from_text<double>("1e400")), "number out of range at line 1 column 5");
  EXPECT_EQ(error_of(from_text<double>(R"("1")")), R"(invalid type: string "1", expected f64 at line 1 column 3)");
  EXPECT_EQ(*from_text<std::string>(R"("")"), "");
  EXPECT_EQ(error_of(from_text<bool>("1")), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(*from_text<std::optional<bool>>("null"), std::nullopt);
}

TEST(TextReader, StrictSyntax) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"name":"a","level":1,})", "trailing comma at line 1 column 23"},
      {R"({"name":"a","level":1} x)", "trailing characters at line 1 column 24"},
      {R"({"name":"a","level":1}{})", "trailing characters at line 1 column 23"},
      {R"({'name':"a","level":1})", "key must be a string at line 1 column 2"},
      {R"({name:"a","level":1})", "key must be a string at line 1 column 2"},
      {R"({"name":"a" "level":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a",/*c*/"level":1})", "key must be a string at line 1 column 13"},
      {R"({"name":"a","level":1}//)", "trailing characters at line 1 column 23"},
      {R"({"name":"a","level":NaN})", "expected value at line 1 column 21"},
      {R"({"name":"a","level":Infinity})", "expected value at line 1 column 21"},
      {R"({"name":"a","level":01})", "invalid number at line 1 column 22"},
      {R"({"name":"a","level":+1})", "expected value at line 1 column 21"},
      {R"({"name":"a","level":1.})", "invalid number at line 1 column 23"},
      {R"({"name":"a","level":-})", "invalid number at line 1 column 22"},
      {R"({"name":"a","level":tru})", "invalid literal at line 1 column 24"},
      {R"({"name":"a","level":1)", "EOF while parsing an object at line 1 column 21"},
      {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"(["a",1,null)", "EOF while parsing a list at line 1 column 11"},
      {R"(["a",1,null,])", "trailing comma at line 1 column 13"},
      {R"(["a" 1])", "expected `,` or `]` at line 1 column 6"},
      {"{\"name\":\"a\tb\",\"level\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_text<Sample>(c.text)), c.expected) << c.text;
}

TEST(TextReader, Utf8AndEscapes) {
  struct StringCase {
    std::string text;
    std::string expected;  // the string read, or the message
  };
  const StringCase cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e2d\u0000")", std::string("A\xC3\xA9\xE4\xB8\xAD\0", 7)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\"a\\n\xC3\xA9\"", "a\n\xC3\xA9"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"ab\xC3\"", "invalid UTF-8 in string at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},        // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},    // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"\"\\n\xE4\xB8\"", "invalid UTF-8 in string at line 1 column 5"},
      {"\"a\x7F\"", "a\x7F"},
  };
  for (const auto& c : cases) {
    auto v = from_text<std::string>(c.text);
    EXPECT_EQ(v ? *v : v.error(), c.expected) << c.text;
  }
}

TEST(TextReader, NestingLimitCountsTheWholeText) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(from_text<nlohmann::ordered_json>(nested(127)));
  EXPECT_EQ(error_of(from_text<nlohmann::ordered_json>(nested(128))),
            "recursion limit exceeded at line 1 column 128");

  // The record itself is the first level, also for values that are only skipped.
  auto in_record = [](std::size_t depth) {
    return R"({"name":"a","level":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(error_of(from_text<Sample>(in_record(126))), "ok");
  EXPECT_EQ(error_of(from_text<Sample>(in_record(127))), "recursion limit exceeded at line 1 column 153");
  // A list of records counts one more.
  EXPECT_EQ(error_of(from_text<std::vector<Sample>>("[" + in_record(126) + "]")),
            "recursion limit exceeded at line 1 column 153");
}

TEST(TextReader, JsonValuesKeepMemberOrder) {
  auto tree = from_text<nlohmann::ordered_json>(R"({"b":1,"a":[true,null,"x",-2,2.5],"c":{"z":1,"y":2},"b":3})");
  ASSERT_TRUE(tree);
  // A repeated member keeps its last value at its first position.
  EXPECT_EQ(tree->dump(), R"({"b":3,"a":[true,null,"x",-2,2.5],"c":{"z":1,"y":2}})");
}

TEST(TextReader, ListsAreAllOrNothing) {
  const Case cases[] = {
      {"[]", "ok"},
      {R"([{"name":"a","level":1},{"name":"b","level":2},{"level":3}])",
       "missing field `name` at line 1 column 58"},
      {R"({"name":"a","level":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(from_text<std::vector<Sample>>(c.text)), c.expected) << c.text;
  auto list = from_text<std::vector<Sample>>(R"([{"name":"a","level":1},["b",2,null,true]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Sample>{{"a", 1, {}, {}}, {"b", 2, {}, true}}));
}

TEST(TextReader, ReadersComposeAndStopBehindTheValue) {
  const std::string text = R"([{"name":"a","level":1} , ["b",2,null,null]] )";
  utils::json::TextSource source(text);
  utils::json::Reader reader(source);
  EXPECT_EQ(reader.next().kind, utils::json::EventKind::begin_array);
  Sample first, second;
  ASSERT_TRUE(utils::json::read(reader, first));
  EXPECT_EQ(reader.position(), (utils::json::Position{1, 23}));
  ASSERT_TRUE(utils::json::read(reader, second));
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(second.name, "b");
  EXPECT_EQ(reader.next().kind, utils::json::EventKind::end_array);
  EXPECT_TRUE(reader.expect_end());
}

TEST(TextReader, DateTimeFields) {
  auto model = from_text<Model>(
      R"({"id":"1","session_name":"s","type":0,"created_at":"2025-03-17t08:15:30.5z","updated_at":"2025-03-17 10:15:30 +02:00"})");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->created_at, utils::DateTime(1742199330, 500'000'000));
  EXPECT_EQ(model->updated_at, utils::DateTime(1742199330, 0));
  EXPECT_EQ(model->group_id, std::nullopt);
  EXPECT_EQ(model->order, std::nullopt);

  EXPECT_EQ(error_of(from_text<Model>(R"({"id":"1","session_name":"s","type":0,"created_at":5})")),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 52");
  // The date-time parser's own message, placed behind the string.
  EXPECT_EQ(error_of(from_text<Model>(R"({"id":"1","session_name":"s","type":0,"created_at":"2025-03-17"})")),
            "premature end of input at line 1 column 63");
}

}  // namespace
