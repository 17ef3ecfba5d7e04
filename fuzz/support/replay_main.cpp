// Replays seed files through a fuzz entry point: every file under the given folders (or the given
// files) runs once. A crash or sanitizer report ends the process; an input that runs longer than
// the time limit fails the replay.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.hpp"

namespace {

constexpr auto kLimit = std::chrono::seconds(1);

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  int slow = 0;
  for (const auto& file : files) {
    const auto bytes = read_file(file);
    const auto started = std::chrono::steady_clock::now();
    fuzz_one(bytes);
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > kLimit) {
      std::fprintf(stderr, "%s: took %lld ms\n", file.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      ++slow;
    }
  }
  std::printf("replayed %zu inputs, %d too slow\n", files.size(), slow);
  return slow == 0 ? 0 : 1;
}
