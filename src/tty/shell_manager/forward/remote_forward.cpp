// Remote forwards: the server listens and sends each connection back as a "forwarded-tcpip"
// channel, which the connection routes through its own table (filled here) to the target.
#include <algorithm>

#include "tty/shell_manager/forward/forwards.hpp"
#include "tty/shell_manager/forward/kinds.hpp"
#include "utils/log.hpp"

namespace tty::forward::detail {

utils::Result<void> start_remote(const std::string& id, const Remote& remote,
                                 const std::shared_ptr<core::ssh::SshConnection>& connection) {
  // The table entry goes in before the request, so a channel the server opens right after its
  // grant is already routed. An entry of another rule with the same address stays untouched.
  const auto present = connection->remote_forwards();
  const bool ours = std::none_of(present.begin(), present.end(), [&](const core::ssh::RemoteForward& f) {
    return f.host == remote.listen_host && f.port == remote.listen_port;
  });
  if (ours) {
    connection->add_remote_forward(
        core::ssh::RemoteForward{remote.listen_host, remote.listen_port, remote.target_host, remote.target_port});
  }
  // The port the server reports is not used: for port 0 libssh takes it from whatever packet it
  // processed last, and the entry keeps the port the rule asked for.
  auto granted = connection->listen_forward(remote.listen_host, remote.listen_port);
  if (!granted) {
    if (ours) connection->remove_remote_forward(remote.listen_host, remote.listen_port);
    return std::unexpected(granted.error());
  }
  utils::log::info(kLogTarget, "远程端口转发启动: {}:{} -> {}:{}", remote.listen_host, remote.listen_port,
                   remote.target_host, remote.target_port);
  PortForwardRegistry::instance().register_entry(
      PortForwardEntry{id, remote, std::make_shared<CloseSignal>(), connection});
  return {};
}

utils::Result<void> stop_remote(const PortForwardEntry& entry) {
  const auto& remote = std::get<Remote>(entry.kind);
  utils::log::info(kLogTarget, "关闭远程端口转发: {}:{}", remote.listen_host, remote.listen_port);
  if (entry.close_signal) entry.close_signal->give();
  const auto& connection = entry.connection;
  if (!connection) return {};
  // Later channels for this address are refused from here on.
  connection->remove_remote_forward(remote.listen_host, remote.listen_port);
  if (connection->is_closed()) return {};
  return connection->cancel_forward(remote.listen_host, remote.listen_port);
}

}  // namespace tty::forward::detail
