#pragma once
// The shell providers of a Windows machine: the stock shells, PowerShell Core, WSL, Git Bash,
// MSYS2, Cmder and Cygwin. They read the machine only through the ShellProbe, so their rules run
// anywhere against a fake probe; on this platform none of them is in the registry of providers,
// since their programs cannot start here.
#include "tty/local_shell/provider.hpp"
#include "tty/local_shell/registry.hpp"

namespace tty {

class WindowsStockProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "WindowsStock"; }
  std::string_view description() const override { return "Windows stock shells (CMD, PowerShell)"; }
};

class PowerShellCoreProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "PowerShell Core Provider"; }
  std::string_view description() const override { return "PowerShell Core (pwsh.exe)，通过注册表和 PATH 检测"; }
};

class WslProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "WSL Provider"; }
  std::string_view description() const override { return "Windows Subsystem for Linux - WSL 发行版检测"; }
};

class GitBashProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "Git Bash Provider"; }
  std::string_view description() const override { return "Git Bash shell provider for Windows"; }
};

class Msys2Provider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "MSYS2"; }
  std::string_view description() const override { return "MSYS2 POSIX 环境，通过 PATH 和常见安装路径检测"; }
};

class CmderProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "Cmder"; }
  std::string_view description() const override { return "Cmder terminal emulator (requires CMDER_ROOT environment variable)"; }
};

class CygwinProvider final : public ShellProvider {
 public:
  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "Cygwin"; }
  std::string_view description() const override { return "Cygwin POSIX environment detected via Windows registry"; }
};

// The seven in their fixed order (one shared instance).
const ShellProviderList& windows_shell_providers();

}  // namespace tty
