/*
 * Feeds made-up chunk timings to adapt_transfer_chunk_size and checks the chunk size it picks,
 * without any real transfer. A TransferTuning value carries the chunk size, the recent speed
 * samples and the streak of fast chunks from call to call, so the order of the steps in a case
 * matters. Table cases set a starting chunk, replay their steps and then compare the streak and
 * the sample count. A separate test at the end covers the random hex ids.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/random.hpp"
#include "core/transfer/transfer_tuning.hpp"

namespace {

using core::transfer::adapt_transfer_chunk_size;
using core::transfer::default_transfer_tuning;
using core::transfer::TransferTuning;

// One finished chunk: how many seconds it took, its size, and the chunk size that should come
// next.
struct Step {
  double elapsed;
  std::uint64_t bytes;
  std::optional<std::uint64_t> expect;  // empty: a setup step whose result is not checked
};

struct TuningCase {
  std::string name;
  std::uint64_t start_chunk;
  std::vector<Step> steps;
  std::uint64_t final_streak;
  std::size_t final_samples;
};

TEST(TransferTuning, StartsAtTheInitialValues) {
  TransferTuning t = default_transfer_tuning();
  EXPECT_EQ(t.samples.size(), 0u);
  EXPECT_EQ(t.min_chunk, 32768u);
  EXPECT_EQ(t.max_chunk, 1048576u);
  EXPECT_EQ(t.chunk, 32768u);
  EXPECT_EQ(t.target_low, 0.5);
  EXPECT_EQ(t.target_high, 0.8);
  EXPECT_EQ(t.fast_streak, 0u);
  EXPECT_EQ(t.fast_streak_needed, 3u);
}

TEST(TransferTuning, FollowsTheDocumentedSequences) {
  const std::vector<TuningCase> cases = {
      {"three fast chunks grow by the stretch", 32768,
       {{0.01, 32768, 32768}, {0.01, 32768, 32768}, {0.01, 32768, 65536}}, 0, 3},
      {"a slow chunk cannot go below the minimum", 32768, {{1.0, 32768, 32768}}, 0, 1},
      {"slow at the maximum shrinks by 0.7", 1048576, {{0.9, 1048576, 737280}}, 0, 1},
      {"moderately slow at the maximum shrinks by 0.85", 1048576, {{0.6, 1048576, 892928}}, 0, 1},
      {"instant chunks double without a sample", 32768, {{0.0, 32768, 65536}, {0.000001, 65536, 131072}}, 0, 0},
      {"in-band chunks keep size and streak", 32768,
       {{0.45, 32768, 32768}, {0.45, 32768, 32768}, {0.45, 32768, 32768}, {0.45, 32768, 32768},
        {0.45, 32768, 32768}, {0.45, 32768, 32768}, {0.45, 32768, 32768}},
       0, 5},
      {"the 0.3-0.4 band counts but never grows", 32768,
       {{0.35, 32768, 32768}, {0.35, 32768, 32768}, {0.35, 32768, 32768}}, 3, 3},
      {"a fast chunk after the band grows by 1.2", 32768,
       {{0.35, 32768, 32768}, {0.35, 32768, 32768}, {0.35, 32768, 32768}, {0.2, 32768, 40960}}, 0, 4},
      // The two samples at 0.45 s leave the chunk and the streak as they are.
      {"stretch smaller than the aim wins", 262144,
       {{0.45, 262144, std::nullopt}, {0.45, 262144, std::nullopt},
        {0.25, 262144, 262144}, {0.25, 262144, 262144}, {0.25, 262144, 77 * 4096}},
       0, 5},
      {"a low average makes growth return a smaller chunk", 1048576,
       {{10.0, 1048576, 737280}, {10.0, 737280, 516096},
        {0.29, 516096, 516096}, {0.29, 516096, 516096}, {0.29, 516096, 123 * 4096}},
       0, 5},
      {"a slow chunk resets the streak", 32768,
       {{0.1, 32768, 32768}, {0.1, 32768, 32768}, {0.6, 32768, 32768}, {0.1, 32768, 32768}}, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferTuning t = default_transfer_tuning();
    t.chunk = c.start_chunk;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      std::uint64_t got = adapt_transfer_chunk_size(t, s.elapsed, s.bytes);
      // The returned size and the stored one must agree, since the next call starts from the
      // stored one.
      EXPECT_EQ(got, t.chunk);
      if (s.expect) {
        EXPECT_EQ(got, *s.expect) << "step " << i;
      }
      // These bounds hold after every step, including setup steps that name no expected size.
      EXPECT_EQ(t.chunk % 4096, 0u);
      EXPECT_GE(t.chunk, t.min_chunk);
      EXPECT_LE(t.chunk, t.max_chunk);
    }
    EXPECT_EQ(t.fast_streak, c.final_streak);
    EXPECT_EQ(t.samples.size(), c.final_samples);
  }
}

TEST(TransferTuning, KeepsOnlyTheFiveNewestSamplesOldestFirst) {
  TransferTuning t = default_transfer_tuning();
  // At 0.45 s the chunk and the streak stay as they are, so only the samples change. Seven go in
  // and numbers 3 to 7 remain; the oldest is 32768 * 3 / 0.45, about 218453 bytes per second.
  for (int i = 1; i <= 7; ++i) adapt_transfer_chunk_size(t, 0.45, 32768u * static_cast<std::uint64_t>(i));
  ASSERT_EQ(t.samples.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(t.samples.at(i), 32768.0 * double(i + 3) / 0.45);
}

TEST(TransferTuning, GrowthNeverPassesTheMaximum) {
  TransferTuning t = default_transfer_tuning();
  // Five doublings lead from 32768 to 1048576. At three fast chunks for each growth, 40 calls
  // leave ample room to reach the limit and push against it.
  for (int i = 0; i < 40; ++i) adapt_transfer_chunk_size(t, 0.01, t.chunk);
  EXPECT_EQ(t.chunk, 1048576u);
  // A chunk that takes no time grows by a path of its own, without a sample or a streak, so the
  // limit is checked there too.
  adapt_transfer_chunk_size(t, 0.0, t.chunk);
  EXPECT_EQ(t.chunk, 1048576u);
}

TEST(RandomHexId, Gives32LowercaseHexCharactersFreshEachCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = utils::random_hex_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The set drops repeats, so 64 entries at the end mean that no id came twice.
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
