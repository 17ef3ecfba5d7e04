#include "plugin/monitor/monitor_plugin.hpp"

#include "plugin/args.hpp"

namespace plugin::monitor_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::MonitorService> monitor) {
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

}  // namespace plugin::monitor_plugin
