// The debug form log lines show: field order, None/Some, masked secrets, nested records.
#include <gtest/gtest.h>

#include "records.hpp"

namespace {

using json_test::Model;
using json_test::Mode;
using json_test::SshParam;
using json_test::TtySize;
using utils::json::debug_string;

TEST(DebugForm, MasksSecretsAndShowsOptionals) {
  SshParam p;
  p.tty_size = TtySize{80, 24, 0, 0};
  p.username = "root";
  p.pwd = "hunter2";
  p.token = "s3cret";
  EXPECT_EQ(debug_string(p),
            R"(SshParam { channel_id: "", tty_size: TtySize { cols: 80, rows: 24, width: 0, height: 0 }, )"
            R"(username: "root", pwd: Some(***), private_key: None, token: ***, tags: [], sizes: [], )"
            R"(forwards: None, mode: Off, fallback: None, modes: [], ratio: 0.0, offset: None })");

  p.pwd.reset();
  p.private_key = "-----BEGIN KEY-----";
  p.tags = {"a\"b", "c\n"};
  p.sizes = {TtySize{1, 2, 3, 4}, TtySize{}};
  p.forwards = nlohmann::ordered_json::parse(R"({"z":[1,"x"],"a":null})");
  p.mode = Mode::on;
  p.fallback = Mode::on;
  p.modes = {Mode::off, Mode::on};
  p.ratio = 22.5;
  p.offset = -3;
  const std::string shown = debug_string(p);
  EXPECT_EQ(shown,
            R"(SshParam { channel_id: "", tty_size: TtySize { cols: 80, rows: 24, width: 0, height: 0 }, )"
            R"(username: "root", pwd: None, private_key: Some(***), token: ***, tags: ["a\"b", "c\n"], )"
            R"(sizes: [TtySize { cols: 1, rows: 2, width: 3, height: 4 }, TtySize { cols: 0, rows: 0, width: 0, height: 0 }], )"
            R"(forwards: Some({"z":[1,"x"],"a":null}), mode: On, fallback: Some(On), modes: [Off, On], ratio: 22.5, )"
            R"(offset: Some(-3) })");
  EXPECT_EQ(shown.find("BEGIN KEY"), std::string::npos);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

TEST(DebugForm, DateTimesAndTexts) {
  Model m;
  m.id = "1";
  m.session_name = "tab\tnul\x01";
  m.type = 1;
  m.created_at = utils::DateTime(1742198709, 0);
  EXPECT_EQ(debug_string(m),
            R"(Model { id: "1", group_id: None, session_name: "tab\tnul\u{1}", type: 1, icon: None, order: None, )"
            R"(temp: None, created_at: 2025-03-17T08:05:09Z, updated_at: None })");
}

// A log line or message shows invisible marks and C1 controls as escapes, not as themselves.
TEST(DebugForm, TextsShowInvisibleCharactersAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC2\x85\xC2\x9B[2J", R"("\u{85}\u{9b}[2J")"},
      {"a\xE2\x80\x8B\xE2\x80\x8F" "b", R"("a\u{200b}\u{200f}b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF", R"("\u{2028}\u{2029}\u{feff}")"},
      {"\xC2\xA0\xE2\x80\x90\xE4\xB8\xAD", "\"\xC2\xA0\xE2\x80\x90\xE4\xB8\xAD\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(debug_string(text), shown);
}

TEST(DebugForm, Scalars) {
  EXPECT_EQ(debug_string(std::string("\\")), R"("\\")");
  EXPECT_EQ(debug_string(std::optional<std::string>("x")), R"(Some("x"))");
  EXPECT_EQ(debug_string(std::vector<std::int32_t>{1, -2}), "[1, -2]");
  EXPECT_EQ(debug_string(std::nan("")), "NaN");
  EXPECT_EQ(debug_string(std::optional<bool>(true)), "Some(true)");
}

}  // namespace
