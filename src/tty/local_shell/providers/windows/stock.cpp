#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {

utils::Result<std::vector<ShellConfig>> WindowsStockProvider::detect(const ShellProbe& probe) const {
  std::vector<ShellConfig> shells;
  shells.push_back(ShellConfig{"cmd", "CMD (stock)", "cmd.exe", {}, std::nullopt, {}});

  std::string powershell;
  // Found on the search path: started by its bare name, not by the path found.
  if (probe.which("pwsh.exe")) {
    powershell = "pwsh.exe";
  } else if (probe.which("powershell.exe")) {
    powershell = "powershell.exe";
  } else {
    const std::string profile = probe.env("USERPROFILE").value_or("");
    const std::string root = probe.env("SystemRoot").value_or("");
    const std::string root_or_default = probe.env("SystemRoot").value_or("C:\\Windows");
    const std::string candidates[] = {
        profile + "\\AppData\\Local\\Microsoft\\WindowsApps\\pwsh.exe",
        root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
        root + "\\System32\\powershell.exe",
        root_or_default + "\\powershell.exe",
    };
    for (const auto& candidate : candidates) {
      if (probe.exists(candidate)) {
        powershell = candidate;
        break;
      }
    }
    if (powershell.empty()) powershell = "powershell.exe";
  }
  shells.push_back(ShellConfig{"powershell", "PowerShell", powershell, {"-nologo"}, std::nullopt, {}});
  return shells;
}

const ShellProviderList& windows_shell_providers() {
  static const ShellProviderList providers{
      std::make_shared<const WindowsStockProvider>(), std::make_shared<const PowerShellCoreProvider>(),
      std::make_shared<const WslProvider>(),          std::make_shared<const GitBashProvider>(),
      std::make_shared<const Msys2Provider>(),        std::make_shared<const CmderProvider>(),
      std::make_shared<const CygwinProvider>()};
  return providers;
}

}  // namespace tty
