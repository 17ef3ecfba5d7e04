#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>

#include "tty/shell_manager/token.hpp"
#include "utils/uuid.hpp"

namespace {

constexpr const char* kCanonical = "1b4e28ba-2fa1-4d2a-883f-0016d3cca427";

TEST(Uuid, NewV4IsRandomVersion4LowerCase) {
  // xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx with lower-case digits and V one of 8, 9, a, b.
  auto well_formed = [](const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      const bool ok = hyphen_place ? id[i] == '-' : std::string_view("0123456789abcdef").find(id[i]) != std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = utils::new_uuid_v4();
    ASSERT_TRUE(well_formed(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParsesStandardFormsOnly) {
  const utils::UuidBytes expected = *utils::parse_uuid(kCanonical);
  EXPECT_EQ(utils::format_uuid(expected), kCanonical);
  EXPECT_EQ(expected[0], 0x1b);
  EXPECT_EQ(expected[15], 0x27);

  for (const char* good : {"1b4e28ba2fa14d2a883f0016d3cca427", "1B4E28BA-2FA1-4D2A-883F-0016D3CCA427",
                           "{1b4e28ba-2fa1-4d2a-883f-0016d3cca427}", "urn:uuid:1b4e28ba-2fa1-4d2a-883f-0016D3CCA427"}) {
    SCOPED_TRACE(good);
    auto parsed = utils::parse_uuid(good);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, expected);
  }
  for (const char* bad : {"", "1b4e28ba-2fa1-4d2a-883f-0016d3cca42", "1b4e28ba-2fa1-4d2a-883f-0016d3cca4271",
                          "1b4e28ba+2fa1-4d2a-883f-0016d3cca427", "1b4e28ba2-fa1-4d2a-883f-0016d3cca427",
                          "1b4e28ba-2fa1-4d2a-883f-0016d3cca42g", "{1b4e28ba2fa14d2a883f0016d3cca427}",
                          "(1b4e28ba-2fa1-4d2a-883f-0016d3cca427)", "URN:UUID:1b4e28ba-2fa1-4d2a-883f-0016d3cca427",
                          " 1b4e28ba-2fa1-4d2a-883f-0016d3cca427"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(utils::parse_uuid(bad).has_value());
  }
}

TEST(ChannelToken, EveryUuidFormNamesTheSameToken) {
  const auto canonical = tty::ChannelToken::parse(kCanonical);
  ASSERT_TRUE(canonical.has_value());
  const char* forms[] = {
      "1B4E28BA-2FA1-4D2A-883F-0016D3CCA427",
      "  1B4E28BA-2FA1-4D2A-883F-0016D3CCA427 \n",
      "\t1b4e28ba2fa14d2a883f0016d3cca427\r\n",
      "{1b4e28ba-2fa1-4d2a-883F-0016d3cca427}",
      "urn:uuid:1b4e28ba-2fa1-4d2a-883f-0016d3cca427",
      // Unicode white space: no-break space, ideographic space, line separator, NEL.
      "\u00a01b4e28ba-2fa1-4d2a-883f-0016d3cca427\u3000",
      "\u20281b4e28ba-2fa1-4d2a-883f-0016d3cca427\u0085",
      // 64 digits: the first 32 count.
      "1b4e28ba2fa14d2a883f0016d3cca427FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
      " 1B4E28BA2FA14D2A883F0016D3CCA4270123456789abcdef0123456789ABCDEF ",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    auto token = tty::parse_token(form);
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(*token, *canonical);
    EXPECT_EQ(token->to_string(), kCanonical);
  }
}

TEST(ChannelToken, Failures) {
  const std::string hex64 = "1b4e28ba2fa14d2a883f0016d3cca4270123456789abcdef0123456789abcdef";
  auto with = [](std::string text, std::size_t at, std::string_view what) { return text.replace(at, what.size(), what); };
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {with(hex64, 40, "g"), "Invalid character 'g' at position 40"},
      {with(hex64, 0, "x"), "Invalid character 'x' at position 0"},
      {with(hex64, 63, "Z"), "Invalid character 'Z' at position 63"},
      // The first bad character is the one reported.
      {with(with(hex64, 20, "q"), 10, "-"), "Invalid character '-' at position 10"},
      {with(hex64, 33, " "), "Invalid character ' ' at position 33"},
      {with(hex64, 5, "'"), "Invalid character '\\'' at position 5"},
      {with(hex64, 7, "\x01"), "Invalid character '\\u{1}' at position 7"},
      // Positions count bytes; a multi-byte character shows as its first byte.
      {hex64.substr(0, 62) + "\u00e9", "Invalid character '\u00c3' at position 62"},
      // A 64-character text only after trimming.
      {"  " + hex64.substr(0, 62) + "zz", "Invalid character 'z' at position 62"},
      {"abc", "unsupported token format"},
      {"", "unsupported token format"},
      {" \n\t ", "unsupported token format"},
      {"1b4e28ba-2fa1-4d2a-883f-0016d3ccaz27", "unsupported token format"},
      {"1b4e28ba-2fa1-4d2a-883f-0016d3cca4270", "unsupported token format"},
      {"{1b4e28ba2fa14d2a883f0016d3cca427}", "unsupported token format"},
      {"URN:UUID:1b4e28ba-2fa1-4d2a-883f-0016d3cca427", "unsupported token format"},
      {hex64.substr(0, 63), "unsupported token format"},
      {hex64 + "0", "unsupported token format"},
      {"1b4e28ba-2fa1-4d2a\u00a0-883f-0016d3cca427", "unsupported token format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto token = tty::parse_token(c.text);
    ASSERT_FALSE(token.has_value()) << token->to_string();
    EXPECT_EQ(token.error().message, c.message);
  }
}

TEST(ChannelToken, ComparesAndHashesByBytes) {
  const auto a = *tty::parse_token(kCanonical);
  const auto a_upper = *tty::parse_token("{1B4E28BA-2FA1-4D2A-883F-0016D3CCA427}");
  const auto b = *tty::parse_token("1b4e28ba-2fa1-4d2a-883f-0016d3cca428");
  EXPECT_EQ(a, a_upper);
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);

  std::unordered_map<tty::ChannelToken, int> by_token;
  by_token[a] = 1;
  by_token[a_upper] = 2;
  by_token[b] = 3;
  EXPECT_EQ(by_token.size(), 2u);
  EXPECT_EQ(by_token.at(a), 2);
  EXPECT_EQ(std::hash<tty::ChannelToken>{}(a), std::hash<tty::ChannelToken>{}(a_upper));
}

}  // namespace
