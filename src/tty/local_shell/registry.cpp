#include "tty/local_shell/registry.hpp"

#include <iostream>
#include <ostream>

#include <fmt/format.h>

#include "tty/local_shell/providers/linux_shells.hpp"

namespace tty {

const ShellProviderList& get_shell_providers() {
  // Only shells that can start here are listed: on Linux that is the Linux provider alone.
  static const ShellProviderList providers{std::make_shared<const LinuxShellProvider>()};
  return providers;
}

std::vector<ShellConfig> probe_shell_providers(const ShellProviderList& providers, const ShellProbe& probe,
                                               std::ostream& diagnostics) {
  std::vector<ShellConfig> shells;
  for (const auto& provider : providers) {
    auto found = provider->detect(probe);
    if (!found) {
      diagnostics << fmt::format("Provider {} failed: {}\n", provider->name(), found.error().message);
      continue;
    }
    for (auto& shell : *found) shells.push_back(std::move(shell));
  }
  return shells;
}

std::vector<ShellConfig> probe_shell_providers(const ShellProviderList& providers, const ShellProbe& probe) {
  return probe_shell_providers(providers, probe, std::cerr);
}

std::vector<ShellConfig> list_builtin_shells(const ShellProbe& probe) {
  return probe_shell_providers(get_shell_providers(), probe);
}

std::vector<ShellConfig> list_builtin_shells() { return list_builtin_shells(system_shell_probe()); }

std::optional<ShellConfig> find_builtin_shell(std::string_view id, const ShellProbe& probe) {
  for (auto& shell : list_builtin_shells(probe)) {
    if (shell.id == id) return std::move(shell);
  }
  return std::nullopt;
}

std::optional<ShellConfig> find_builtin_shell(std::string_view id) {
  return find_builtin_shell(id, system_shell_probe());
}

}  // namespace tty
