// The fuzzer's program: one input on standard input, one call of the entry point.
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "fuzz/support/fuzz_input.hpp"

int main() {
  std::vector<std::byte> input;
  std::byte buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    input.insert(input.end(), buffer, buffer + n);
  }
  fuzz_one(input);
  return 0;
}
