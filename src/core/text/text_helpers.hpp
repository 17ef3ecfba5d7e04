#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace core::text {

// The LIKE pattern matching every text that holds the word's characters in order, with anything
// between them: "abc" gives "%a%b%c%", "" gives "%". Multi-byte characters stay whole; % and _
// typed by the user keep their wildcard meaning.
std::string build_fuzzy_like_pattern(std::string_view word);

// One number and one Chinese unit: minutes below an hour (negative counts included), then hours,
// days, months of 30 days and years of 365 days, each truncated: 125 gives "2分钟".
std::string format_uptime(std::int64_t seconds);

}  // namespace core::text
