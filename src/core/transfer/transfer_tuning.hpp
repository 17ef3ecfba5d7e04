#pragma once
// Chunk-size state of one chunked copy. The copy asks for `chunk` before each chunk and reports how
// long the chunk took; the state aims at chunks of 0.5 to 0.8 seconds, shrinking on slow chunks and
// growing after a run of fast ones, guided by the average throughput of the last five chunks.
#include <array>
#include <cstddef>
#include <cstdint>

namespace core::transfer {

// Throughput samples of the most recent chunks, oldest first; keeps at most five.
class ThroughputSamples {
 public:
  static constexpr std::size_t kCapacity = 5;

  void push(double bytes_per_second);
  std::size_t size() const { return size_; }
  // Sum taken oldest first, divided by the number of samples; 0 when empty.
  double average() const;
  double at(std::size_t index_from_oldest) const;

 private:
  std::array<double, kCapacity> values_{};
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
};

struct TransferTuning {
  ThroughputSamples samples;
  std::uint64_t min_chunk = 32768;
  std::uint64_t max_chunk = 1048576;
  std::uint64_t chunk = 32768;
  double target_low = 0.5;
  double target_high = 0.8;
  std::uint64_t fast_streak = 0;
  std::uint64_t fast_streak_needed = 3;
};

TransferTuning default_transfer_tuning();

// Updates `state` after one chunk of `bytes` that took `elapsed` seconds; returns the new chunk size,
// which is also stored in `state.chunk`.
std::uint64_t adapt_transfer_chunk_size(TransferTuning& state, double elapsed, std::uint64_t bytes);

}  // namespace core::transfer
