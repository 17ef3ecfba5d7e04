/*
 * Prints a finite float as its shortest decimal text and parses that as a double, so 0.1f gives
 * 0.1, not 0.10000000149011612.
 */
#include "utils/json/float_kind.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace utils::json {

double Codec<float>::float_as_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::array<char, 32> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  double wide = 0;
  std::from_chars(buffer.data(), written.ptr, wide);
  return wide;
}

}  // namespace utils::json
