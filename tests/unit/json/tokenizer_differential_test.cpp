// Our tokenizer against nlohmann's parser on many small mutations of one document: both must
// accept and refuse the same texts, and agree on what an accepted text holds.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace {

TEST(TokenizerDifferential, AgreesWithAStrictParserOnMutatedTexts) {
  const std::string seed =
      R"({"id":"a\"b\\c\u00e9\ud83d\ude00","n":[0,-1,2.5e-3,1E+2,true,false,null],"o":{"k":{}},"e":[],"s":"é中/"})";
  // Bytes worth inserting: structure, escapes, number parts, UTF-8 lead and continuation bytes.
  // No NUL: nlohmann takes it for the end of the input, where it is a syntax error to us.
  const std::string alphabet =
      std::string("{}[]:,\"\\/ \t\n0123456789-+.eEtfnulrsaubu") + "\xC3\xA9\x80\xE4\xF0\xFF\x01\x7F";
  std::mt19937 rng(7);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text[at] = c; break;
      }
    }
    const auto ours = utils::json::from_text<nlohmann::ordered_json>(text);
    const bool theirs = nlohmann::ordered_json::accept(text);
    ASSERT_EQ(ours.has_value(), theirs) << "text: " << text << "\nours: " << (ours ? ours->dump() : ours.error());
    if (ours) {
      ++accepted;
      EXPECT_EQ(ours->dump(), nlohmann::ordered_json::parse(text).dump()) << text;
    }
  }
  // The mutations must also leave plenty of valid texts, or the comparison says little.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
