#include "core/transfer/transfer_tuning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::transfer {

namespace {

constexpr std::uint64_t kAlignment = 4096;

// Back to a byte count: truncate toward zero, saturating (NaN and negatives give 0).
std::uint64_t to_count(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t round_up_and_clamp(const TransferTuning& s, std::uint64_t candidate) {
  // Past the maximum, rounding then clamping lands on the maximum anyway; deciding it first also
  // keeps the rounding itself from overflowing.
  if (candidate >= s.max_chunk) return s.max_chunk;
  std::uint64_t rounded = (candidate + kAlignment - 1) / kAlignment * kAlignment;
  return std::clamp(rounded, s.min_chunk, s.max_chunk);
}

}  // namespace

void ThroughputSamples::push(double bytes_per_second) {
  if (size_ == kCapacity) {
    values_[head_] = bytes_per_second;
    head_ = (head_ + 1) % kCapacity;
  } else {
    values_[(head_ + size_) % kCapacity] = bytes_per_second;
    ++size_;
  }
}

double ThroughputSamples::at(std::size_t index_from_oldest) const {
  return values_[(head_ + index_from_oldest) % kCapacity];
}

double ThroughputSamples::average() const {
  if (size_ == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < size_; ++i) sum += at(i);
  return sum / static_cast<double>(size_);
}

TransferTuning default_transfer_tuning() { return TransferTuning{}; }

std::uint64_t adapt_transfer_chunk_size(TransferTuning& s, double elapsed, std::uint64_t bytes) {
  std::uint64_t candidate = s.chunk;

  if (elapsed <= 0.000001) {
    // Too fast to measure: double without recording a sample.
    candidate = to_count(static_cast<double>(s.chunk) * 2.0);
  } else {
    s.samples.push(static_cast<double>(bytes) / elapsed);
    const double average = s.samples.average();

    if (elapsed > s.target_high) {
      candidate = to_count(static_cast<double>(s.chunk) * 0.7);
      s.fast_streak = 0;
    } else if (elapsed > s.target_low) {
      candidate = to_count(static_cast<double>(s.chunk) * 0.85);
      s.fast_streak = 0;
    } else if (elapsed < s.target_low * 0.6) {
      s.fast_streak += 1;
      if (s.fast_streak >= s.fast_streak_needed) {
        const std::uint64_t aim = to_count(static_cast<double>(to_count(average * s.target_low)) * 0.9);
        const double factor = elapsed < s.target_low * 0.1 ? 2.0 : 1.2;
        const std::uint64_t stretch = to_count(static_cast<double>(s.chunk) * factor);
        const std::uint64_t pick = std::min(aim, stretch);
        // When the recent average is low the pick can fall below the current chunk; the step
        // then still moves off the pick, not off the current chunk.
        candidate = pick > s.chunk ? pick : pick + kAlignment;
        s.fast_streak = 0;
      }
    } else if (elapsed < s.target_low * 0.8) {
      // Counts toward the streak, but only a chunk under 0.3 s may trigger growth.
      s.fast_streak += 1;
    }
  }

  s.chunk = round_up_and_clamp(s, candidate);
  return s.chunk;
}

}  // namespace core::transfer
