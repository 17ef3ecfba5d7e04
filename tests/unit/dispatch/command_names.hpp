#pragma once
// The command list shared with the UI (src/plugin/commands.txt), read as the test runs, and the
// modes the dispatcher gives some of its commands.
#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace norvik_test {

// The names in file order; blank lines and lines starting with '#' are passed over. Empty when the
// file cannot be read, which the test reports as a failure.
inline const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::ifstream in(NORVIK_SOURCE_DIR "/src/plugin/commands.txt");
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      out.push_back(line);
    }
    return out;
  }();
  return names;
}

// The only commands answered on the calling thread, and the only ones kept in per-channel order.
inline constexpr std::array<std::string_view, 1> kSynchronousCommands = {"ssh_terminal_get_brief_resource_info"};
inline constexpr std::array<std::string_view, 2> kChannelOrderedCommands = {"terminal_write", "terminal_resize"};

}  // namespace norvik_test
