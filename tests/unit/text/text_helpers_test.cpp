#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/text/text_helpers.hpp"
#include "utils/sqlite/like.hpp"

namespace {

using utils::sqlite::build_fuzzy_like_pattern;
using core::text::format_uptime;

TEST(FuzzyLikePattern, PutsAWildcardAroundEveryCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "%"},
      {"ls", "%l%s%"},
      {"abc", "%a%b%c%"},
      {"查看", "%查%看%"},
      {"a日b", "%a%日%b%"},
      {"😀x", "%😀%x%"},
      {"5%_", "%5%%%_%"},  // the user's wildcards keep their meaning
  };
  for (const auto& [word, pattern] : cases) EXPECT_EQ(build_fuzzy_like_pattern(word), pattern) << word;
  // A stray byte is kept, not dropped.
  EXPECT_EQ(build_fuzzy_like_pattern("\xff" "a"), "%\xff%a%");
}

TEST(FormatUptime, PicksTheFirstUnitThatFits) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0分钟"},          {59, "0分钟"},           {125, "2分钟"},         {3599, "59分钟"},
      {3600, "1小时"},       {7200, "2小时"},         {86399, "23小时"},      {86400, "1天"},
      {172800, "2天"},       {2591999, "29天"},       {2592000, "1个月"},     {5184000, "2个月"},
      {31535999, "12个月"},  {31536000, "1年"},       {63072000, "2年"},      {-120, "-2分钟"},
      {-59, "0分钟"},
      {std::numeric_limits<std::int64_t>::max(), "292471208677年"},
      {std::numeric_limits<std::int64_t>::min(), "-153722867280912930分钟"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_uptime(seconds), text) << seconds;
}

}  // namespace
