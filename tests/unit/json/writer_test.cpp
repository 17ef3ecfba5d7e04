// Writing: compact golden text, string escaping, never failing on bad bytes, round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records.hpp"

namespace {

using json_test::Model;
using json_test::Mode;
using json_test::Sample;
using json_test::SshParam;
using json_test::TtySize;
using utils::json::to_text;

SshParam full_param() {
  SshParam p;
  p.channel_id = "c1";
  p.tty_size = TtySize{80, 24, 640, 480};
  p.username = "root";
  p.pwd = "hunter2";
  p.token = "t0k";
  p.tags = {"a", "b"};
  p.sizes = {TtySize{1, 2, 3, 4}};
  p.forwards = nlohmann::ordered_json::parse(R"({"b":[1,{"y":null,"x":"\u00e9"}],"a":2.5})");
  p.mode = Mode::on;
  p.fallback = Mode::off;
  p.modes = {Mode::on, Mode::off};
  p.ratio = 1.0;
  p.offset = -7;
  return p;
}

TEST(Writer, RecordGoldenText) {
  Model m;
  m.id = "5f0c";
  m.session_name = "web \"prod\"";
  m.type = 2;
  m.order = -1;
  m.created_at = utils::DateTime(1742199330, 500'000'000);
  // Every key in declared order, absent values as null, nothing but the JSON itself.
  EXPECT_EQ(to_text(m),
            R"({"id":"5f0c","group_id":null,"session_name":"web \"prod\"","type":2,"icon":null,"order":-1,)"
            R"("temp":null,"created_at":"2025-03-17T08:15:30.500Z","updated_at":null})");

  EXPECT_EQ(to_text(full_param()),
            R"({"channel_id":"c1","tty_size":{"cols":80,"rows":24,"width":640,"height":480},"username":"root",)"
            R"("pwd":"hunter2","private_key":null,"token":"t0k","tags":["a","b"],)"
            R"("sizes":[{"cols":1,"rows":2,"width":3,"height":4}],"forwards":{"b":[1,{"y":null,"x":"é"}],"a":2.5},)"
            R"("mode":"On","fallback":"Off","modes":["On","Off"],"ratio":1.0,"offset":-7})");
}

TEST(Writer, Lists) {
  EXPECT_EQ(to_text(std::vector<Sample>{}), "[]");
  EXPECT_EQ(to_text(std::vector<Sample>{{"a", 1, 2, true}, {"b", 0, {}, {}}}),
            R"([{"name":"a","level":1,"port":2,"flag":true},{"name":"b","level":0,"port":null,"flag":null}])");
  EXPECT_EQ(to_text(std::vector<std::uint8_t>{0, 255}), "[0,255]");
  EXPECT_EQ(to_text(std::optional<Sample>{}), "null");
}

TEST(Writer, StringEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      // Solidus, DEL and everything beyond ASCII stay as they are.
      {"a/b\x7F", "\"a/b\x7F\""},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per maximal bad sequence.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"x\xE2\x82", "\"x\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.text), c.written) << c.written;
}

// Any text we write may be handed to the page's script, so what must not reach it raw is escaped
// always: C1 controls, the zero-width and direction marks, the line and paragraph separators and
// the byte order mark. Their neighbours stay raw.
TEST(Writer, EscapesWhatAPageScriptMustNotCarryRaw) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"\x7F\xC2\x80", "\"\x7F\\u0080\""},                 // DEL raw, U+0080 escaped
      {"a\xC2\x85" "b\xC2\x9B" "c\xC2\x9F", R"("a\u0085b\u009bc\u009f")"},
      {"\xC2\xA0", "\"\xC2\xA0\""},                        // U+00A0
      {"\xE2\x80\x8A", "\"\xE2\x80\x8A\""},                // U+200A
      {"\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F", R"("\u200b\u200c\u200d\u200e\u200f")"},
      {"\xE2\x80\x90\xE2\x80\xA7", "\"\xE2\x80\x90\xE2\x80\xA7\""},  // U+2010, U+2027
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"\xEF\xBB\xBF" "x\xEF\xBB\xBE\xEF\xBF\xBE", "\"\\ufeffx\xEF\xBB\xBE\xEF\xBF\xBE\""},  // U+FEFE, U+FFFE raw
      // Next to other escapes and to bad bytes.
      {"\n\xE2\x80\xA8\xFF\xC2\x80\"", "\"\\n\\u2028\xEF\xBF\xBD\\u0080\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(to_text(c.text), c.written);
    // The option that once asked for the line separators changes nothing now.
    EXPECT_EQ(to_text(c.text, {.escape_line_separators = true}), c.written);
    // Reading back gives the same string, through our reader and through nlohmann's.
    auto back = utils::json::from_text<std::string>(c.written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, utils::json::to_valid_utf8(c.text));
    EXPECT_EQ(nlohmann::ordered_json::parse(c.written).get<std::string>(), utils::json::to_valid_utf8(c.text));
  }
  // Also in keys and inside embedded JSON values.
  const std::string text = "a\xE2\x80\xA8" "b\xC2\x9B";
  nlohmann::ordered_json value = {{text, {text}}};
  EXPECT_EQ(to_text(value), R"({"a\u2028b\u009b":["a\u2028b\u009b"]})");
}

TEST(Writer, Numbers) {
  EXPECT_EQ(to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_text(std::int8_t{-5}), "-5");
  EXPECT_EQ(to_text(std::uint8_t{200}), "200");
  EXPECT_EQ(to_text(22.5), "22.5");
  EXPECT_EQ(to_text(1.0), "1.0");
  EXPECT_EQ(to_text(-0.0), "-0.0");
  EXPECT_EQ(to_text(1e300), "1e+300");
  EXPECT_EQ(to_text(0.1), "0.1");
  // Only finite doubles are JSON numbers.
  EXPECT_EQ(to_text(std::nan("")), "null");
  EXPECT_EQ(to_text(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(to_text(nlohmann::ordered_json(std::nan(""))), "null");
}

TEST(Writer, OmitWhenAbsent) {
  struct Auth {
    std::string username;
    std::optional<std::string> password;
    static constexpr auto json_record() {
      using utils::json::field;
      return utils::json::record("Auth", field("username", &Auth::username),
                                 field("password", &Auth::password).omit_when_absent());
    }
  };
  EXPECT_EQ(to_text(Auth{"u", {}}), R"({"username":"u"})");
  EXPECT_EQ(to_text(Auth{"u", "p"}), R"({"username":"u","password":"p"})");
  EXPECT_EQ(utils::json::to_value(Auth{"u", {}}).dump(), R"({"username":"u"})");
}

TEST(Writer, RoundTrips) {
  Model m;
  m.id = "id";
  m.group_id = "";
  m.session_name = "n\n\"\\ \xE4\xB8\xAD";
  m.type = -32768;
  m.icon = "i";
  m.order = 32767;
  m.temp = false;
  m.created_at = utils::DateTime(-62167219200, 1);  // 0000-01-01, one nanosecond in
  m.updated_at = utils::DateTime(253402300799, 999'999'000);

  auto back = utils::json::from_text<Model>(to_text(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);

  const SshParam p = full_param();
  auto text_back = utils::json::from_text<SshParam>(to_text(p));
  ASSERT_TRUE(text_back) << text_back.error();
  EXPECT_EQ(*text_back, p);

  // The value form is the text form, parsed.
  const nlohmann::ordered_json value = utils::json::to_value(p);
  EXPECT_EQ(value, nlohmann::ordered_json::parse(to_text(p)));
  EXPECT_EQ(value.dump(), to_text(p));
  auto value_back = utils::json::from_value<SshParam>(value);
  ASSERT_TRUE(value_back) << value_back.error();
  EXPECT_EQ(*value_back, p);
}

TEST(Writer, ValueFormNeverHoldsBadUtf8) {
  Sample s{"a\xFF", 1, {}, {}};
  const nlohmann::ordered_json value = utils::json::to_value(s);
  EXPECT_EQ(value["name"], "a\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)value.dump());
}

TEST(Writer, AppendsToABuffer) {
  std::string out = "x=";
  utils::json::append_text(out, Sample{"a", 1, {}, {}});
  EXPECT_EQ(out, R"(x={"name":"a","level":1,"port":null,"flag":null})");
}

}  // namespace
