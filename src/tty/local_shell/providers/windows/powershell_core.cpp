#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {

utils::Result<std::vector<ShellConfig>> PowerShellCoreProvider::detect(const ShellProbe& probe) const {
  std::optional<std::string> program;
  if (auto registered = probe.registry(RegistryRoot::local_machine,
                                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pwsh.exe", "");
      registered && win_path::is_executable_file(probe, *registered)) {
    program = std::move(registered);
  }
  if (!program) program = win_path::find_in_path(probe, "pwsh.exe");
  if (!program) program = probe.which("pwsh");
  if (!program) return std::vector<ShellConfig>{};
  return std::vector<ShellConfig>{ShellConfig{"powershell-core", "PowerShell Core", *program, {"-NoLogo"}, std::nullopt, {}}};
}

}  // namespace tty
