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

void register_monitor_commands(Dispatcher& dispatcher, std::shared_ptr<const service::MonitorService> monitor) {
  using namespace arg;
  dispatcher.add(synchronous("ssh_terminal_get_brief_resource_info", params(token("channelId")),
                             [monitor](const tty::ChannelToken& channel) { return monitor->brief_resource_info(channel); }));
  dispatcher.add(task("ssh_terminal_get_brief_resource_info_list", params(token("channelId")),
                      [monitor](const tty::ChannelToken& channel) { return monitor->brief_resource_info_list(channel); }));
  dispatcher.add(task("ssh_terminal_get_process_tree", params(token("channelId"), optional_text("task")),
                      [monitor](const tty::ChannelToken& channel, const std::optional<std::string>& filter) {
                        return monitor->process_tree(channel, filter);
                      }));
  dispatcher.add(task("ssh_terminal_killTask", params(token("channelId"), text("pid")),
                      [monitor](const tty::ChannelToken& channel, const std::string& pid) {
                        return monitor->kill_task(channel, pid, false);
                      }));
  dispatcher.add(task("ssh_terminal_kill9Task", params(token("channelId"), text("pid")),
                      [monitor](const tty::ChannelToken& channel, const std::string& pid) {
                        return monitor->kill_task(channel, pid, true);
                      }));
  dispatcher.add(task("ssh_terminal_get_user_login_info",
                      params(token("channelId"), optional_text("usernameFilter"), optional_text("loginTimeFilter"),
                             optional_text("terminalFilter"), optional_u64("limit")),
                      [monitor](const tty::ChannelToken& channel, const std::optional<std::string>& username,
                                const std::optional<std::string>& login_time, const std::optional<std::string>& terminal,
                                std::optional<std::uint64_t> limit) {
                        return monitor->user_login_info(channel, {username, login_time, terminal}, limit);
                      }));
  dispatcher.add(task("ssh_terminal_get_precess_traffic_analysis_list",
                      params(token("channelId"), optional_text("pid"), optional_text("port")),
                      [monitor](const tty::ChannelToken& channel, const std::optional<std::string>& pid,
                                const std::optional<std::string>& port) {
                        return monitor->traffic_analysis(channel, pid, port);
                      }));
  dispatcher.add(task("ssh_terminal_sync_history_cmd", params(token("channelId"), text("historyFile"), text("sessionId")),
                      [monitor](const tty::ChannelToken& channel, const std::string& file, const std::string& session) {
                        return monitor->sync_history(channel, file, session);
                      }));
}

}  // namespace plugin::ssh_terminal_plugin
