#pragma once
// The login shells of a Linux machine: the user's $SHELL first, then every shell listed in
// /etc/shells, one entry per program name.
#include <string_view>

#include "tty/local_shell/provider.hpp"

namespace tty {

class LinuxShellProvider final : public ShellProvider {
 public:
  static constexpr std::string_view kShellsFile = "/etc/shells";

  utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const override;
  std::string_view name() const override { return "Linux"; }
  std::string_view description() const override { return "Login shells from $SHELL and /etc/shells"; }
};

}  // namespace tty
