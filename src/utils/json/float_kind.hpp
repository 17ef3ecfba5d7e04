#pragma once
// The kind of a 32-bit floating-point figure (the monitor's percentages): written with the float's
// own shortest text (66.666664, not the 66.66666412353516 of its widened double), ".0" after a
// whole value; non-finite values are null.
#include "utils/json/kinds.hpp"

namespace utils::json {

template <>
struct Codec<float> {
  using value_type = float;
  static bool read(Reader& reader, const Event& first, float& out) {
    double wide = 0;
    if (!Codec<double>::read(reader, first, wide)) return false;
    out = static_cast<float>(wide);
    return true;
  }
  static void write(Writer& writer, float value) { writer.floating(float_as_double(value)); }
  static void debug(DebugWriter& out, float value) { out.floating(float_as_double(value)); }
  // The double whose shortest text is the float's shortest text, so every writer (text or value)
  // prints the float's digits.
  static double float_as_double(float value);
};

}  // namespace utils::json
