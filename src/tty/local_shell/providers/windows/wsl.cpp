#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {

// Which distributions to offer, and how to start one, is not settled: the provider is listed and
// finds nothing.
utils::Result<std::vector<ShellConfig>> WslProvider::detect(const ShellProbe&) const { return std::vector<ShellConfig>{}; }

}  // namespace tty
