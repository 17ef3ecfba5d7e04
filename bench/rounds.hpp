// The benchmarks' shared way of measuring: both sides in alternating rounds (Norvik, reference,
// Norvik, reference, ...), so a noisy moment on the machine costs both alike; the medians compared,
// and the spread of each side printed after the ratio, so a figure that held only on a lucky round
// shows as one. NORVIK_BENCH_ROUNDS overrides every benchmark's round count.
//
//   NAME: norvik=<median><unit> reference=<median><unit> ratio=<r> (spread norvik a-b reference c-d, N rounds)
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline int rounds(int fallback) {
  if (const char* text = std::getenv("NORVIK_BENCH_ROUNDS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return fallback;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The value at fraction p (0…1) of the sorted values, nearest rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Samples {
  std::vector<double> norvik, reference;
};

// `count` rounds, each Norvik's side first and then the reference's; each call returns one sample.
inline Samples alternate(int count, const std::function<double()>& norvik, const std::function<double()>& reference) {
  Samples s;
  for (int round = 0; round < count; ++round) {
    s.norvik.push_back(norvik());
    s.reference.push_back(reference());
  }
  return s;
}

enum class Better { lower, higher };

inline std::string spread(const std::vector<double>& v, int decimals) {
  if (v.empty()) return "-";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f-%.*f", decimals, *lo, decimals, *hi);
  return text;
}

// The figure's line: a lower-is-better figure (a time) gives reference / Norvik, a higher-is-better
// one (a rate) Norvik / reference, so a ratio above 1 always means Norvik is ahead.
inline void print(const char* name, const char* unit, const Samples& s, Better better, int decimals = 2) {
  const double n = median(s.norvik), r = median(s.reference);
  const double ratio = better == Better::lower ? (n > 0 ? r / n : 0) : (r > 0 ? n / r : 0);
  std::printf("%s: norvik=%.*f%s reference=%.*f%s ratio=%.2f (spread norvik %s reference %s, %zu rounds)\n", name,
              decimals, n, unit, decimals, r, unit, ratio, spread(s.norvik, decimals).c_str(),
              spread(s.reference, decimals).c_str(), s.norvik.size());
  std::fflush(stdout);
}

}  // namespace bench
