#pragma once
// Unicode text helpers shared by every layer: one White_Space trim and one case folding for
// comparisons, so a token, a typed command and a filter agree on what "blank" and "same letters" mean.
#include <string>
#include <string_view>
#include <vector>

namespace utils {

/// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t cp);

/// Removes leading and trailing White_Space. A malformed byte sequence is not space, so it stops
/// the trim where it stands.
std::string_view trim_unicode_space(std::string_view text);

/// Removes every White_Space code point (malformed bytes are kept as they are).
std::string remove_unicode_space(std::string_view text);

/// The words between runs of White_Space (no empty words).
std::vector<std::string> split_unicode_space(std::string_view text);

/// Full lower-casing with the root locale (one letter may become several, "İ" → "i̇"). Malformed
/// UTF-8 comes back unchanged, since it has no letters to fold.
std::string to_lower_unicode(std::string_view text);

/// The code points of well-formed UTF-8; a malformed byte becomes U+FFFD.
std::u32string decode_code_points(std::string_view text);

}  // namespace utils
