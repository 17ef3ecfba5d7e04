#include "plugin/terminal/ssh_terminal_plugin.hpp"

#include "plugin/args.hpp"

namespace plugin::ssh_terminal_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshTerminalService> service) {
  using namespace arg;
  dispatcher.add(task("ssh_terminal_test_connect", params(record<module::InitTestConnectSshConnectDto>("initDto")),
                      [service](const module::InitTestConnectSshConnectDto& request) {
                        return service->test_connect(request);
                      }));
  dispatcher.add(task("ssh_terminal_need_connect",
                      params(state<tty::ConnectionManager>("connectionManager"), text("ip"), u16("port"),
                             custom<module::RequestProxyType>("proxyType"), optional_bool("reuseSession"),
                             optional_text("username")),
                      [service](const tty::ConnectionManager& manager, const std::string& ip, std::uint16_t port,
                                const module::RequestProxyType& proxy_type, std::optional<bool> reuse_session,
                                const std::optional<std::string>& username) {
                        return service->need_connect(manager, ip, port, proxy_type, reuse_session, username);
                      }));
}

}  // namespace plugin::ssh_terminal_plugin
