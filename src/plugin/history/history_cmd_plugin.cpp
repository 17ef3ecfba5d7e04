#include "plugin/history/history_cmd_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::history_cmd_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::HistoryCmdService> history) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("history_cmd_add", params(record<module::AddHistoryCmdDTO>("addHistoryCmdDto")),
                      [history](const module::AddHistoryCmdDTO& dto) { return logged(history->add(dto)); }));
  dispatcher.add(task("history_cmd_list", params(text("sessionId"), optional_text("type"), optional_text("cmd1")),
                      [history](const std::string& session_id, const std::optional<std::string>& type,
                                const std::optional<std::string>& cmd1) {
                        return logged(history->list(session_id, type, cmd1));
                      }));
}

}  // namespace plugin::history_cmd_plugin
