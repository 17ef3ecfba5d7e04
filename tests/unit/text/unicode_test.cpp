#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/unicode.hpp"

namespace {

TEST(UnicodeTrim, RemovesWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ls -la  ", "ls -la"},
      {"   ", ""},
      {"", ""},
      {"\t\r\n\v\f x \x0b", "x"},
      {"\u3000\u00a0a b\u2028\u205f", "a b"},      // ideographic and no-break spaces, line separator
      {"\u200bx\u200b", "\u200bx\u200b"},          // zero width space is not White_Space
      {"\u2000\u200a x", "x"},                     // both ends of the En Quad … Hair Space range
      {"\xff  x  \xfe", "\xff  x  \xfe"},          // a stray byte is no space and stops the trim
      {" \xe3\x80", "\xe3\x80"},                   // a cut sequence at the end stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::trim_unicode_space(in), out) << in;
}

TEST(UnicodeTrim, RemovingEverySpaceKeepsOtherBytes) {
  EXPECT_EQ(utils::remove_unicode_space(" g i\u3000t\t\xff "), "git\xff");
}

TEST(UnicodeLower, FoldsWithTheRootLocale) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GIT", "git"},
      {"ÄB", "äb"},
      {"ΣΑΣ", "σας"},            // final sigma is context-dependent in full mapping
      {"İ", "i\u0307"},          // one letter becomes two code points
      {"I", "i"},                // root locale: no Turkish dotless i
      {"日本 Ab", "日本 ab"},
      {"", ""},
      {"A\xff", "A\xff"},        // malformed text comes back unchanged
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::to_lower_unicode(in), out) << in;
}

TEST(UnicodeDecode, GivesCodePointsAndReplacesStrayBytes) {
  EXPECT_EQ(utils::decode_code_points("a日😀"), U"a日😀");
  EXPECT_EQ(utils::decode_code_points("a\xffz"), U"a\uFFFDz");
}

}  // namespace
