// Text from a server or a remote command as it goes into a log record: one line, every control
// written as an escape, so it can neither start a record of its own nor act on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "utils/log.hpp"

namespace {

using utils::log::kOneLineLimit;
using utils::log::one_line;

TEST(OneLine, EscapesEveryControlAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text", "container not found", "container not found"},
      {"nothing", "", ""},
      {"a line feed", "line one\nline two", "line one\\nline two"},
      {"a forged record after it", "ok\n2026-12-29 10:00:00 INFO - 登录成功",
       "ok\\n2026-12-29 10:00:00 INFO - 登录成功"},
      {"a carriage return", "100%\rdone", "100%\\rdone"},
      {"CR LF", "a\r\n", "a\\r\\n"},
      {"a tab", "a\tb", "a\\tb"},
      {"a backslash, so an escape is never ambiguous", "C:\\n", "C:\\\\n"},
      {"ESC of a colour sequence", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"bell, backspace, form feed, vertical tab", "\a\b\f\v", "\\x07\\x08\\x0c\\x0b"},
      {"unit separator", "\x1f", "\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI", "\xc2\x9b" "2J", "\\u{009b}2J"},
      {"C1 next line", "a\xc2\x85" "b", "a\\u{0085}b"},
      {"line separator", "a\xe2\x80\xa8" "b", "a\\u{2028}b"},
      {"paragraph separator", "a\xe2\x80\xa9", "a\\u{2029}"},
      {"zero-width space", "a\xe2\x80\x8b" "b", "a\\u{200b}b"},
      {"byte order mark", "\xef\xbb\xbf" "x", "\\u{feff}x"},
      {"Chinese and emoji stay", "启动失败 😀", "启动失败 😀"},
      {"Latin-1 letters stay", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"a stray byte", "a\xff" "b", "a\\xffb"},
      {"a lone continuation byte", "\x80", "\\x80"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a sequence cut at the end", "ok \xe4\xb8", "ok \\xe4\\xb8"},
      {"a sequence cut by ASCII", "\xe4\xb8" "a", "\\xe4\\xb8a"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.logged) << c.name;
}

TEST(OneLine, ALongTextIsCutAtACharacterAndSaysHowMuchWasLeft) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const std::string full(kOneLineLimit, 'x');
  const std::string almost(kOneLineLimit - 1, 'x');
  const Case cases[] = {
      {"just at the limit", full, full},
      {"one byte over", full + "y", full + "…(1 more bytes)"},
      {"a body of a megabyte", full + std::string(1 << 20, 'z'), full + "…(1048576 more bytes)"},
      // A three-byte character that starts below the limit is kept whole.
      {"a character across the limit", almost + "中" + "tail", almost + "中" + "…(4 more bytes)"},
      // The limit counts what the server sent, not the escapes it became.
      {"escapes past the limit", std::string(kOneLineLimit + 2, '\n'),
       [] {
         std::string out;
         for (std::size_t i = 0; i < kOneLineLimit; ++i) out += "\\n";
         return out + "…(2 more bytes)";
       }()},
  };
  for (const auto& c : cases) {
    const std::string logged = one_line(c.text);
    EXPECT_EQ(logged, c.logged) << c.name;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << c.name;
  }
}

}  // namespace
