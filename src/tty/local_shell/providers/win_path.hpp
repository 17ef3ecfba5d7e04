#pragma once
// Windows paths as plain text, for the detection rules of the Windows shell providers. They run
// (and are tested) on any machine, where std::filesystem would treat "\" as an ordinary character.
#include <optional>
#include <string>
#include <string_view>

#include "tty/local_shell/probe.hpp"

namespace tty::win_path {

// `base` and `part` joined with "\" (no second separator when `base` already ends with one; an
// empty `base` gives `part`).
std::string join(std::string_view base, std::string_view part);

// Everything before the last "\" or "/" (a drive root keeps its separator: "C:\a" -> "C:\"); none
// for a path without a parent ("bash.exe" -> "", "C:\" -> none).
std::optional<std::string> parent(std::string_view path);

// The parent taken `levels` times; none when the path runs out first.
std::optional<std::string> ancestor(std::string_view path, int levels);

// The final component: the text after the last "\" or "/".
std::string_view file_name(std::string_view path);

// The text after the last "." of the final component; none without one, for a component whose only
// "." is its first character, and for "..".
std::optional<std::string_view> extension(std::string_view path);

// The path exists (a directory passes too) and its extension, lower-cased, is exe, bat, cmd, com
// or ps1.
bool is_executable_file(const ShellProbe& probe, std::string_view path);

// The first entry of PATH (split at ";", empty entries included) holding `name` (".exe" added to a
// name without a ".") that passes is_executable_file; none when PATH is missing.
std::optional<std::string> find_in_path(const ShellProbe& probe, std::string_view name);

}  // namespace tty::win_path
