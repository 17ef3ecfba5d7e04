#include "service/docker/ssh_docker_service.hpp"

#include "core/ssh/exec.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/shell_quote.hpp"

namespace service {

std::vector<module::docker::ContainerInfo> parse_docker_ps(std::string_view output) {
  std::vector<module::docker::ContainerInfo> rows;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string> fields;
    while (true) {
      auto at = line.find(kDockerPsSeparator);
      fields.emplace_back(line.substr(0, at));
      if (at == std::string_view::npos) break;
      line.remove_prefix(at + kDockerPsSeparator.size());
    }
    if (fields.size() < 7) continue;
    rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
  }
  return rows;
}

std::string docker_command(std::string_view verb, std::string_view container_id) {
  std::string line = "docker " + std::string(verb) + " ";
  if (container_id.starts_with('-')) line += "-- ";
  return line + utils::shell_quote(container_id);
}

std::string docker_enter_command(std::string_view container_id) {
  return docker_command("exec -it", container_id) + " /bin/bash";
}

SshDockerService::SshDockerService(std::shared_ptr<const tty::ShellManager> shells) : shells_(std::move(shells)) {}

utils::Result<std::optional<std::string>> SshDockerService::run(const tty::ChannelToken& token,
                                                                const std::string& command, bool poll) const {
  auto shell = shells_->ssh_shell(token);  // held until the command has ended
  if (!shell) return std::unexpected(shell.error());
  auto channel = (*shell)->open_shell_channel();
  if (!channel) return std::unexpected(channel.error());
  std::optional<core::ssh::Deadline> deadline;
  if (poll) deadline = std::chrono::steady_clock::now() + core::ssh::kPollCommandLimit;
  return core::ssh::exec_remote_command(*channel, command, deadline);
}

utils::Result<std::vector<module::docker::ContainerInfo>> SshDockerService::get_containers(
    const tty::ChannelToken& token) const {
  auto output = run(token, std::string(kDockerPsCommand), true);
  if (!output) return std::unexpected(output.error());
  if (!*output) return std::vector<module::docker::ContainerInfo>{};
  return parse_docker_ps(**output);
}

utils::Result<void> SshDockerService::start_container(const tty::ChannelToken& token, std::string_view id) const {
  auto output = run(token, docker_command("start", id), false);
  if (!output) return std::unexpected(output.error());
  return {};
}

utils::Result<void> SshDockerService::stop_container(const tty::ChannelToken& token, std::string_view id) const {
  auto output = run(token, docker_command("stop", id), false);
  if (!output) return std::unexpected(output.error());
  return {};
}

utils::Result<void> SshDockerService::delete_container(const tty::ChannelToken& token, std::string_view id) const {
  auto output = run(token, docker_command("rm", id), false);
  if (!output) return std::unexpected(output.error());
  return {};
}

utils::Result<std::string> SshDockerService::get_enter_cmd(const tty::ChannelToken& token, std::string_view id) const {
  auto shell = shells_->ssh_shell(token);
  if (!shell) return std::unexpected(shell.error());
  return docker_enter_command(id);
}

}  // namespace service
