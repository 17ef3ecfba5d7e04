#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {
namespace {

// The root sits inside a single-quoted text that is itself inside a single-quoted text, so each of
// its quotes is doubled once per level; otherwise a root like C:\Users\O'Brien\cmder would end the
// quoting early and PowerShell would run something else.
std::string quote_twice(std::string_view root) {
  std::string out;
  for (char c : root) {
    if (c == '\'')
      out += "''''";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

utils::Result<std::vector<ShellConfig>> CmderProvider::detect(const ShellProbe& probe) const {
  auto root = probe.env("CMDER_ROOT");
  if (!root) return std::vector<ShellConfig>{};
  std::vector<ShellConfig> shells;
  shells.push_back(ShellConfig{"cmder", "Cmder", "cmd.exe", {"/k", *root + "\\vendor\\init.bat"}, std::nullopt,
                               {{"TERM", "cygwin"}}});
  shells.push_back(ShellConfig{"cmderps",
                               "Cmder PowerShell",
                               "powershell.exe",
                               {"-ExecutionPolicy", "Bypass", "-nologo", "-noprofile", "-noexit", "-command",
                                "Invoke-Expression '. ''" + quote_twice(*root) + "\\vendor\\profile.ps1'''"},
                               std::nullopt,
                               {}});
  return shells;
}

}  // namespace tty
