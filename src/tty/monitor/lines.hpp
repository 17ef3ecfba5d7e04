#pragma once
// The monitor's command outputs, read a line at a time.
#include <string_view>

namespace tty::monitor {

// Calls `f` with each line of `text`, split at "\n" with one "\r" before it removed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace tty::monitor
