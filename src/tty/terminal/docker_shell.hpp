#pragma once
// A bash inside a container as a terminal tab. The run creates an exec instance on the Docker
// connection (under its lock), starts it on a network connection of its own through the
// connection's route (the upgraded socket is the container's terminal), then serves one io_context
// on the worker thread: reads into the tab, the inbox into the container, and resizes as Engine
// requests. The connection stays alive for as long as the shell runs.
#include <memory>
#include <string>

#include "module/dto/ssh_param.hpp"
#include "tty/manager/docker_connection.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/shell.hpp"

namespace tty {

inline constexpr std::string_view kDockerShellTarget = "Norvik::tty::shell_manager::docker_shell";
inline constexpr std::string_view kDockerShellEndedText = "断开连接";

class DockerShell final : public Shell {
 public:
  DockerShell(std::shared_ptr<DockerConnection> connection, std::string container_id, ChannelToken token);

  ShellKind kind() const override { return ShellKind::Docker; }
  utils::Result<void> send(ShellMsg msg) override { return input_.send(std::move(msg)); }
  utils::Result<void> run() override;

  // The exec body: bash with a terminal and TERM set, in the container's own working directory.
  static std::string exec_create_body();

 private:
  std::shared_ptr<DockerConnection> connection_;
  std::string container_id_;
  ChannelToken token_;
  InputSlot input_{std::string(kDockerShellEndedText)};
};

}  // namespace tty
