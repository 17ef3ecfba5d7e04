#include "plugin/session/telnet_session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/telnet_session_service.hpp"

namespace plugin::telnet_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::TelnetSessionService> service) {
  using namespace arg;
  using session_support::logged;
  using service::TelnetSessionDto;
  dispatcher.add(task("telnet_session_add", params(record<TelnetSessionDto>("dto")),
                      [service](const TelnetSessionDto& dto) { return logged(service->telnet_session_add(dto)); }));
  dispatcher.add(task("telnet_session_upd", params(text("sessionId"), record<TelnetSessionDto>("dto")),
                      [service](const std::string& session_id, const TelnetSessionDto& dto) {
                        return logged(service->telnet_session_upd(session_id, dto));
                      }));
  dispatcher.add(task("telnet_session_find", params(text("sessionId")), [service](const std::string& session_id) {
    return logged(service->telnet_session_find(session_id));
  }));
  dispatcher.add(task("telnet_session_delete", params(text("id")),
                      [service](const std::string& id) { return logged(service->telnet_session_delete(id)); }));
  dispatcher.add(task("telnet_session_delete_batch", params(texts("ids")), [service](const std::vector<std::string>& ids) {
    return logged(service->telnet_session_delete_batch(ids));
  }));
  dispatcher.add(task("telnet_session_delete_by_session_id", params(text("sessionId")),
                      [service](const std::string& session_id) {
                        return logged(service->telnet_session_delete_by_session_id(session_id));
                      }));
}

}  // namespace plugin::telnet_session_plugin
