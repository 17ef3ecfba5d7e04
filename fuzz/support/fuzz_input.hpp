#pragma once
// Helpers shared by the fuzz entry points: reading control bytes off the front of an input,
// cutting the rest into reads the way a socket might deliver it, and stopping loudly when an
// invariant breaks (the fuzzer and the replay both count an abort as a finding).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view as_text(std::span<const std::byte> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Takes control bytes from the front; a missing byte reads as 0, so short inputs still run.
class InputCursor {
 public:
  explicit InputCursor(std::span<const std::byte> data) : rest_(as_text(data)) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint16_t u16() {
    std::uint16_t hi = byte();
    return static_cast<std::uint16_t>((hi << 8) | byte());
  }
  std::string_view take(std::size_t n) {
    if (n > rest_.size()) n = rest_.size();
    auto out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Cuts the rest of the input into reads. The plan comes first from the input itself: a count, then
// that many bytes, each the length of one read (0 means "one byte"), used in turn, so the fuzzer
// explores every split. No plan means one read.
inline std::vector<std::string_view> split_reads(InputCursor& control) {
  const std::size_t plan_size = control.byte() % 8;
  std::vector<std::size_t> plan;
  for (std::size_t i = 0; i < plan_size; ++i) plan.push_back(control.byte());
  std::string_view data = control.rest();
  std::vector<std::string_view> reads;
  std::size_t turn = 0;
  while (!data.empty()) {
    std::size_t n = data.size();
    if (!plan.empty()) n = plan[turn++ % plan.size()];
    if (n == 0) n = 1;
    if (n > data.size()) n = data.size();
    reads.push_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return reads;
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace fuzz

// Every target defines this one function; the replay runner and the fuzzer main call it.
int fuzz_one(std::span<const std::byte> data);
