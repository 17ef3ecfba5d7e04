#pragma once
// A remote shell's history file as a list of commands: plain lines (one command each) and the
// extended entries ": <start>:<elapsed>;<command>", whose command may go on over further lines.
#include <string>
#include <string_view>
#include <vector>

namespace tty::monitor {

// `text` is already decoded (invalid UTF-8 became U+FFFD). Duplicates and empty plain lines stay.
std::vector<std::string> parse_shell_history(std::string_view text);

}  // namespace tty::monitor
