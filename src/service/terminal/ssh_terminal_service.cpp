#include "service/terminal/ssh_terminal_service.hpp"

#include <cstdio>

#include "core/ssh/connect.hpp"
#include "tty/manager/connection_key.hpp"
#include "service/session/connect_params.hpp"
#include "utils/log.hpp"

namespace service {

SshTerminalService::SshTerminalService(std::shared_ptr<service::ssh::SshRecordSource> records, Connector connector)
    : records_(std::move(records)), connector_(std::move(connector)) {
  if (!connector_) connector_ = [](const module::SshParam& param) { return core::ssh::connect_ssh(param, false); };
}

utils::Result<void> SshTerminalService::test_connect(const module::InitTestConnectSshConnectDto& request) const {
  auto outcome = [&]() -> utils::Result<void> {
    auto param = service::ssh::build_test_connect_params(*records_, request);
    if (!param) return std::unexpected(param.error());
    std::string line = "test_ssh_param " + module::debug_string(*param) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    auto connection = connector_(*param);
    if (!connection) return std::unexpected(connection.error());
    // Not kept: the connection ends here, and the pool never sees it.
    (*connection)->disconnect();
    return {};
  }();
  if (!outcome) utils::log::error("app", "{}", utils::log::one_line(outcome.error().message));
  return outcome;
}

bool SshTerminalService::need_connect(const tty::ConnectionManager& manager, const std::string& ip,
                                      std::uint16_t port, const module::RequestProxyType& proxy_type,
                                      std::optional<bool> reuse_session,
                                      const std::optional<std::string>& username) const {
  if (reuse_session == false) return true;
  auto key = tty::ssh_connection_key_for_request(ip, port, username, proxy_type);
  if (!key) return true;
  return !manager.ssh_connections.has_live_connection(*key);
}

}  // namespace service
