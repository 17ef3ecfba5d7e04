#pragma once
// The containers of an SSH terminal's host through that host's own `docker` command line, each
// command on a fresh exec channel of the terminal's connection (the terminal itself is untouched).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "module/dto/docker.hpp"
#include "tty/shell_manager/manager.hpp"
#include "utils/error.hpp"

namespace service {

// The listing line, sent as it is; its output has seven fields a line, split by the separator.
inline constexpr std::string_view kDockerPsSeparator = "--norvik--";
inline constexpr std::string_view kDockerPsCommand =
    "docker ps -a --format \"{{.ID}}--norvik--{{.Image}}--norvik--{{.Command}}--norvik--{{.CreatedAt}}--norvik--"
    "{{.Status}}--norvik--{{.Ports}}--norvik--{{.Names}}\"";

// The rows of the listing's output: a line is one row when it has at least seven fields; others
// (docker's warnings, blank lines) are passed over. Nothing is trimmed.
std::vector<module::docker::ContainerInfo> parse_docker_ps(std::string_view output);

// `docker VERB 'id'`, with "--" before an id that starts with "-" so it is never read as an option.
std::string docker_command(std::string_view verb, std::string_view container_id);
// The line that opens bash inside the container, typed into the terminal by the page.
std::string docker_enter_command(std::string_view container_id);

class SshDockerService {
 public:
  explicit SshDockerService(std::shared_ptr<const tty::ShellManager> shells);

  utils::Result<std::vector<module::docker::ContainerInfo>> get_containers(const tty::ChannelToken& token) const;
  utils::Result<void> start_container(const tty::ChannelToken& token, std::string_view id) const;
  utils::Result<void> stop_container(const tty::ChannelToken& token, std::string_view id) const;
  utils::Result<void> delete_container(const tty::ChannelToken& token, std::string_view id) const;
  utils::Result<std::string> get_enter_cmd(const tty::ChannelToken& token, std::string_view id) const;

 private:
  utils::Result<std::optional<std::string>> run(const tty::ChannelToken& token, const std::string& command,
                                                bool poll) const;

  std::shared_ptr<const tty::ShellManager> shells_;
};

}  // namespace service
