#include "tty/local_shell/providers/linux_shells.hpp"

#include <set>
#include <string>

namespace tty {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

utils::Result<std::vector<ShellConfig>> LinuxShellProvider::detect(const ShellProbe& probe) const {
  std::vector<ShellConfig> shells;
  std::set<std::string, std::less<>> seen;

  // Only absolute paths: a relative one would name whatever lies below our working directory.
  auto consider = [&](std::string_view path) {
    if (path.empty() || path.front() != '/') return;
    const std::string_view name = base_name(path);
    if (name.empty() || !probe.is_executable_regular_file(path)) return;
    if (seen.contains(name)) return;
    seen.emplace(name);
    ShellConfig shell;
    shell.id = std::string(name);
    shell.name = shell.id;
    shell.command = std::string(path);
    shells.push_back(std::move(shell));
  };

  if (auto shell = probe.env("SHELL")) consider(*shell);

  if (auto listed = probe.read_file(kShellsFile)) {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      const auto newline = rest.find('\n');
      const std::string_view line = trim(rest.substr(0, newline));
      rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
      if (line.empty() || line.front() == '#') continue;
      consider(line);
    }
  }
  return shells;
}

}  // namespace tty
