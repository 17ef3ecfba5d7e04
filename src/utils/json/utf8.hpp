#pragma once
// UTF-8 sequence checks shared by the tokenizer and the writers (internal to utils/json).
#include <cstddef>

namespace utils::json::detail {

// Length of the well-formed UTF-8 sequence starting at p (which holds a byte >= 0x80), or 0 when
// it is ill-formed; then `bad` is the length of its maximal ill-formed subpart (at least 1), the
// unit that is replaced by one U+FFFD. Overlong forms, surrogates and values above U+10FFFF are
// ill-formed.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (p + i >= end) {
      bad = i;
      return 0;
    }
    const unsigned char c = p[i];
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace utils::json::detail
