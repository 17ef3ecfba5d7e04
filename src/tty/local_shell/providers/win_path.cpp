#include "tty/local_shell/providers/win_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tty::win_path {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t last_separator(std::string_view path) { return path.find_last_of("\\/"); }

}  // namespace

std::string join(std::string_view base, std::string_view part) {
  if (base.empty()) return std::string(part);
  std::string out(base);
  if (!is_separator(out.back())) out.push_back('\\');
  out.append(part);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  // Separators at the end name no component of their own.
  while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  const bool drive_root = (path.size() == 3 && path[1] == ':' && is_separator(path[2])) ||
                          (path.size() == 2 && path[1] == ':') || (path.size() == 1 && is_separator(path[0]));
  if (drive_root) return std::nullopt;
  const auto at = last_separator(path);
  if (at == std::string_view::npos) return std::string();
  // "C:\a" -> "C:\", "\a" -> "\".
  if (at == 0) return std::string(path.substr(0, 1));
  if (at == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, at));
}

std::optional<std::string> ancestor(std::string_view path, int levels) {
  std::string at(path);
  for (int i = 0; i < levels; ++i) {
    auto up = parent(at);
    if (!up) return std::nullopt;
    at = std::move(*up);
  }
  return at;
}

std::string_view file_name(std::string_view path) {
  const auto at = last_separator(path);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::optional<std::string_view> extension(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_executable_file(const ShellProbe& probe, std::string_view path) {
  if (!probe.exists(path)) return false;
  auto ext = extension(path);
  if (!ext) return false;
  std::string lower(*ext);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 5> accepted{"exe", "bat", "cmd", "com", "ps1"};
  return std::find(accepted.begin(), accepted.end(), lower) != accepted.end();
}

std::optional<std::string> find_in_path(const ShellProbe& probe, std::string_view name) {
  auto path = probe.env("PATH");
  if (!path) return std::nullopt;
  const std::string file = name.find('.') == std::string_view::npos ? std::string(name) + ".exe" : std::string(name);
  std::string_view rest = *path;
  for (;;) {
    const auto semicolon = rest.find(';');
    std::string candidate = join(rest.substr(0, semicolon), file);
    if (is_executable_file(probe, candidate)) return candidate;
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

}  // namespace tty::win_path
