#pragma once
// Sums of server counters stop at the largest value instead of wrapping to a small one.
#include <cstdint>
#include <limits>

namespace tty::monitor {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace tty::monitor
