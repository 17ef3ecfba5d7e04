#pragma once
// The built-in local shells: the registry of providers, the probe that asks each of them in turn,
// and the listing and lookup the session list and the local terminal use. Nothing is cached: every
// call detects anew.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tty/local_shell/probe.hpp"
#include "tty/local_shell/provider.hpp"
#include "tty/local_shell/shell_config.hpp"

namespace tty {

using ShellProviderList = std::vector<std::shared_ptr<const ShellProvider>>;

// The providers of this platform in their fixed order, built once on first use and shared
// read-only afterwards.
const ShellProviderList& get_shell_providers();

// Runs every provider in list order and concatenates what they find. A provider that fails costs
// only its own shells: "Provider <name> failed: <error>" goes to `diagnostics` (standard error by
// default) and the probe goes on. Never fails.
std::vector<ShellConfig> probe_shell_providers(const ShellProviderList& providers, const ShellProbe& probe);
std::vector<ShellConfig> probe_shell_providers(const ShellProviderList& providers, const ShellProbe& probe,
                                               std::ostream& diagnostics);

// probe_shell_providers over the registry and the system probe.
std::vector<ShellConfig> list_builtin_shells();
std::vector<ShellConfig> list_builtin_shells(const ShellProbe& probe);

// The first built-in shell whose id equals `id` byte for byte ("CMD" does not find "cmd").
std::optional<ShellConfig> find_builtin_shell(std::string_view id);
std::optional<ShellConfig> find_builtin_shell(std::string_view id, const ShellProbe& probe);

}  // namespace tty
