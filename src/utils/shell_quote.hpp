#pragma once
// Values placed in remote command lines. Every value becomes one POSIX single-quoted word, and a
// path or name that starts with "-" is made safe (only then) so a command never reads it as an
// option; ordinary values keep the exact command text.
#include <string>
#include <string_view>

namespace utils {

// 'value' with each ' written as '\'' ("it's" -> 'it'\''s').
std::string shell_quote(std::string_view value);

// "./" before a value that starts with "-"; anything else unchanged.
std::string dash_safe_path(std::string_view path);

// shell_quote(dash_safe_path(path)).
std::string shell_quote_path(std::string_view path);

// A process id: ^[1-9][0-9]*$.
bool is_valid_pid(std::string_view text);

}  // namespace utils
