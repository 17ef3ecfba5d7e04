#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {

utils::Result<std::vector<ShellConfig>> GitBashProvider::detect(const ShellProbe& probe) const {
  auto install = probe.registry(RegistryRoot::local_machine, "Software\\GitForWindows", "InstallPath");
  if (!install) install = probe.registry(RegistryRoot::current_user, "Software\\GitForWindows", "InstallPath");
  if (!install) return std::vector<ShellConfig>{};
  // The installer's own record is trusted: the program is not looked for.
  std::string program = win_path::join(win_path::join(*install, "bin"), "bash.exe");
  return std::vector<ShellConfig>{ShellConfig{"git-bash", "Git Bash", program, {"--login", "-i"}, std::nullopt, {}}};
}

}  // namespace tty
