#include "tty/monitor/shell_history.hpp"

#include <optional>

#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"
#include "utils/unicode.hpp"

namespace tty::monitor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The command of an extended entry ": <digits>:<digits>;<command>", matched by hand: a
// backtracking matcher recurses per character and overflows the stack on a very long line.
std::optional<std::string_view> extended_command(std::string_view line) {
  if (!line.starts_with(": ")) return std::nullopt;
  std::size_t i = 2;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    return i > start;
  };
  if (!digits() || i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  if (!digits() || i >= line.size() || line[i] != ';') return std::nullopt;
  return line.substr(i + 1);
}

}  // namespace

std::vector<std::string> parse_shell_history(std::string_view text) {
  std::vector<std::string> commands;
  std::string open_entry;
  bool extended_open = false;
  const bool debug = utils::log::enabled(kSshShellTarget, utils::log::Level::Debug);
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (debug) utils::log::debug(kSshShellTarget, "line {}", line);
    if (auto command = extended_command(line)) {
      if (debug) utils::log::debug(kSshShellTarget, "captures");
      if (extended_open) commands.push_back(std::exchange(open_entry, std::string()));
      open_entry += utils::trim_unicode_space(*command);
      extended_open = true;
    } else if (extended_open) {
      open_entry += line;
    } else {
      commands.emplace_back(line);
    }
  }
  if (!open_entry.empty()) commands.push_back(std::move(open_entry));
  if (debug) {
    std::string listed = "[";
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += '"';
      listed += commands[i];
      listed += '"';
    }
    listed += ']';
    utils::log::debug(kSshShellTarget, "commands {}", listed);
  }
  return commands;
}

}  // namespace tty::monitor
