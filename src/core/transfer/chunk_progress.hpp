#pragma once
#include <cstdint>

namespace core::transfer {

// Progress of one single-file upload, sent after every chunk and once at the end.
struct ChunkProgress {
  double percent = 0;           // transferred / total × 100; exactly 100 in the last record
  double speed = 0;             // bytes per second
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;

  bool operator==(const ChunkProgress&) const = default;
};

}  // namespace core::transfer
