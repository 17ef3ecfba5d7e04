#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "utils/http_text.hpp"

namespace {

using utils::http::decode_body_text;
using utils::http::form_url_encode;
using utils::http::percent_encode;
using utils::http::reason_phrase;

TEST(ReasonPhrase, RegistryPhrasesAndTheCallersFallback) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},
      {302, "Found"},
      {404, "Not Found"},
      {409, "Conflict"},
      {418, "I'm a teapot"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},
      {599, "Unknown Error"},
      {0, "Unknown Error"},
      {-1, "Unknown Error"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code, "Unknown Error"), phrase) << code;
  EXPECT_EQ(reason_phrase(599, "<unknown status code>"), "<unknown status code>");
}

TEST(FormUrlEncode, FollowsTheFormRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a b&c", "a+b%26c"},
      {"+", "%2B"},
      {"~", "%7E"},
      {"*-._", "*-._"},
      {"中", "%E4%B8%AD"},
      {"张 三", "%E5%BC%A0+%E4%B8%89"},
      {"2.0.2+a b", "2.0.2%2Ba+b"},
      {"a=b/c?d", "a%3Db%2Fc%3Fd"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_url_encode(in), out) << in;
}

TEST(PercentEncode, KeepsOnlyTheUnreservedSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"*+/", "%2A%2B%2F"},
      {"中", "%E4%B8%AD"},
      {"%", "%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(DecodeBodyText, CharsetsMarksAndBadBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no charset is UTF-8", "中文", "application/json", "中文"},
      {"no content type", "abc", "", "abc"},
      {"GBK", "\xD6\xD0\xCE\xC4", "text/plain; charset=GBK", "中文"},
      {"label case and blanks", "\xD6\xD0", "text/plain ;  CHARSET = gbk ", "中"},
      {"quoted label", "中", "application/json; charset=\"utf-8\"", "中"},
      {"Latin-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
      {"UTF-16LE with its mark", std::string("\xFF\xFE" "a\0-N", 6), "", "a中"},
      {"UTF-16BE with its mark", std::string("\xFE\xFF\0a", 4), "text/plain; charset=gbk", "a"},
      {"UTF-8 mark removed", "\xEF\xBB\xBF{}", "application/json", "{}"},
      {"the mark beats the label", "\xEF\xBB\xBF中", "text/plain; charset=gbk", "中"},
      {"unknown label reads as UTF-8", "中", "text/plain; charset=x-no-such-set", "中"},
      {"empty label reads as UTF-8", "中", "text/plain; charset=", "中"},
      {"a bad UTF-8 byte", "a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence", "a\xE4\xB8", "", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong form", "\xC0\xAF", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a bad GBK byte", "\xD6\xD0\xFF" "a", "text/plain; charset=gbk", "中\xEF\xBF\xBD" "a"},
      {"a lone surrogate in UTF-16", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "", "\xEF\xBF\xBD" "a"},
      {"empty body", "", "text/plain; charset=gbk", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.what;
}

TEST(DecodeBodyText, LongBodiesDecodeWhole) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    gbk += "\xD6\xD0";
    utf8 += "中";
  }
  EXPECT_EQ(decode_body_text(gbk, "text/plain; charset=gbk"), utf8);
}

}  // namespace
