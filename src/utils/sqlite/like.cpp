#include "utils/sqlite/like.hpp"

namespace utils::sqlite {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one character so
// nothing is dropped.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string build_fuzzy_like_pattern(std::string_view word) {
  std::string pattern = "%";
  pattern.reserve(word.size() * 2 + 1);
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t n = sequence_length(static_cast<unsigned char>(word[i]));
    if (i + n > word.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(word[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    pattern.append(word.substr(i, n));
    pattern.push_back('%');
    i += n;
  }
  return pattern;
}

}  // namespace utils::sqlite
