#pragma once
// A local program in a terminal tab, behind a pseudo console. The run opens the console, starts
// the program and then serves input and size changes; a reader thread of its own carries the
// program's output to the tab. The program's own end is not watched: the tab stays open and silent
// until it is closed, and Close kills the program's whole process group.
#include <memory>
#include <string>

#include "module/dto/ssh_param.hpp"
#include "tty/pty/pseudo_console.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/shell.hpp"

namespace tty {

inline constexpr std::string_view kLocalShellTarget = "Norvik::tty::local_shell::local_shell_";
inline constexpr std::string_view kLocalDisconnectedText = "断开连接";

class LocalShell final : public Shell {
 public:
  // Logs "created: rows={}, cols={}".
  LocalShell(ProcessLaunch launch, module::TtySize size, ChannelToken token);

  ShellKind kind() const override { return ShellKind::Local; }
  utils::Result<void> send(ShellMsg msg) override;
  utils::Result<void> run() override;

  const ProcessLaunch& launch() const { return launch_; }
  const module::TtySize& size() const { return size_; }
  const ChannelToken& token() const { return token_; }

 private:
  ProcessLaunch launch_;
  module::TtySize size_;
  ChannelToken token_;
  InputSlot input_{std::string(kLocalDisconnectedText)};
};

}  // namespace tty
