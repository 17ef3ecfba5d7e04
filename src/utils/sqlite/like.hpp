#pragma once
#include <string>
#include <string_view>

namespace utils::sqlite {

// The LIKE pattern matching every text that holds the word's characters in order, with anything
// between them: "abc" gives "%a%b%c%", "" gives "%". Multi-byte characters stay whole; % and _
// typed by the user keep their wildcard meaning.
std::string build_fuzzy_like_pattern(std::string_view word);

}  // namespace utils::sqlite
