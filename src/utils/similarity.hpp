#pragma once
// String similarity measures over code points, each in [0, 1].
#include <string>

namespace utils {

// Jaro similarity with Winkler's boost (scale 0.1 over a common prefix of at most 4) applied only
// when the Jaro similarity exceeds 0.7.
double jaro_winkler(const std::u32string& a, const std::u32string& b);

// 1 − edit distance ÷ the longer length; two empty texts give 1.
double normalized_levenshtein(const std::u32string& a, const std::u32string& b);

// Sørensen–Dice over code-point bigrams, with the lengths in the denominator given by the caller
// (byte counts of the UTF-8 texts): 2 × shared bigrams ÷ (length_a + length_b − 2).
double dice_bigrams(const std::u32string& a, const std::u32string& b, std::size_t length_a, std::size_t length_b);

}  // namespace utils
