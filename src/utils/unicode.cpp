/*
 * Finds, strips and splits on Unicode white space in UTF-8 text, turns it into code points, and
 * lower-cases it. Everything except lower-casing walks the bytes through one local decoder, which
 * returns a code point with its byte length, or nothing when the bytes do not fit the pattern.
 * Trimming returns a view into the caller's bytes, which must outlive it; the other text functions
 * build new strings. Lower-casing goes through ICU and hands back the input when a conversion
 * fails.
 */
#include "utils/unicode.hpp"

#include <unicode/ustring.h>

#include <optional>
#include <utility>


namespace utils {
namespace {

// Decodes the well-formed sequence starting at `i` (nullopt when it is not one).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative without this cast and pass the
  // ASCII test below.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // The high bits of the lead byte give the length and the rest start the code point: 0xE3 means
  // three bytes and a starting value of 3.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past it.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 goes 3, 0xC0, 0x3000, the ideographic space.
    cp = (cp << 6) | (b & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{cp, len};
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto d = decode_at(s, 0);
    if (!d || !is_unicode_space(d->first)) break;
    s.remove_prefix(d->second);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(s, start);
    // The sequence must end exactly at the end of the view. For a blank followed by a stray 0x80,
    // the step back lands on the blank, whose length of 1 does not reach the end, so nothing is
    // cut.
    if (!d || start + d->second != s.size() || !is_unicode_space(d->first)) break;
    s.remove_suffix(d->second);
  }
  return s;
}

std::string remove_unicode_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    // An undecodable byte counts as length 1, so the loop moves on and the byte is kept.
    const std::size_t len = d ? d->second : 1;
    if (!d || !is_unicode_space(d->first)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::vector<std::string> split_unicode_space(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    const std::size_t len = d ? d->second : 1;
    if (d && is_unicode_space(d->first)) {
      // Only a non-empty word is stored, so leading blanks and runs of blanks add nothing.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(s.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::u32string decode_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    // One replacement per undecodable byte: a lone E3 80 gives two U+FFFD.
    out.push_back(d ? d->first : U'\uFFFD');
    i += d ? d->second : 1;
  }
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  if (text.empty()) return {};
  // UTF-8 → UTF-16 → lower → UTF-8; ICU's case mapping works on UTF-16.
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  u_strFromUTF8(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), &status);
  // With no buffer given, the overflow status is the expected result of measuring; other failures,
  // such as malformed UTF-8, return the text as it came.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminator, which ICU reports as a warning, not a failure.
  u_strFromUTF8(wide.data(), wide_len, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);

  // Full mapping can lengthen the text (U+0130 becomes two units), so size it by a first pass.
  status = U_ZERO_ERROR;
  const int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  // The byte length is measured again because it can change: U+0130 takes two bytes, its
  // lower-case form three.
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace utils
