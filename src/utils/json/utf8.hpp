#pragma once
// UTF-8 sequence checks shared by the tokenizer and the writers (internal to utils/json).
#include <cstddef>
#include <cstdint>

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

// The code point of a well-formed sequence of n bytes at p that is never written raw, or 0 for
// any other. These are the characters a page's script must not meet unescaped: invisible ones
// that change how text reads (C1 controls U+0080-U+009F, the zero-width and direction marks
// U+200B-U+200F, the byte order mark U+FEFF) and the line and paragraph separators U+2028/U+2029,
// which end a line inside script source.
inline std::uint32_t escaped_code_point(const unsigned char* p, std::size_t n) {
  if (n == 2 && p[0] == 0xC2 && p[1] <= 0x9F) return p[1];
  if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && ((p[2] >= 0x8B && p[2] <= 0x8F) || p[2] == 0xA8 || p[2] == 0xA9))
    return 0x2000u | (p[2] & 0x3Fu);
  if (n == 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return 0xFEFF;
  return 0;
}

}  // namespace utils::json::detail
