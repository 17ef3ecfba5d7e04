// The fuzzer's entry: libFuzzer calls this for every input, in process.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_one(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  return 0;
}
