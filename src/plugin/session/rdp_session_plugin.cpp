#include "plugin/session/rdp_session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/rdp_session_service.hpp"

namespace plugin::rdp_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::RdpSessionService> service) {
  using namespace arg;
  using service::RdpSessionDto;
  using session_support::logged;
  dispatcher.add(task("rdp_session_add", params(record<RdpSessionDto>("dto")),
                      [service](const RdpSessionDto& dto) { return logged(service->rdp_session_add(dto)); }));
  dispatcher.add(task("rdp_session_upd", params(text("sessionId"), record<RdpSessionDto>("dto")),
                      [service](const std::string& session_id, const RdpSessionDto& dto) {
                        return logged(service->rdp_session_upd(session_id, dto));
                      }));
  dispatcher.add(task("rdp_session_find", params(text("sessionId")), [service](const std::string& session_id) {
    return logged(service->rdp_session_find(session_id));
  }));
  dispatcher.add(task("rdp_session_run", params(text("sessionId")), [service](const std::string& session_id) {
    return logged(service->rdp_session_run(session_id));
  }));
  dispatcher.add(task("rdp_session_delete", params(text("id")),
                      [service](const std::string& id) { return logged(service->rdp_session_delete(id)); }));
  dispatcher.add(task("rdp_session_delete_batch", params(texts("ids")), [service](const std::vector<std::string>& ids) {
    return logged(service->rdp_session_delete_batch(ids));
  }));
  dispatcher.add(task("rdp_session_delete_by_session_id", params(text("sessionId")),
                      [service](const std::string& session_id) {
                        return logged(service->rdp_session_delete_by_session_id(session_id));
                      }));
}

}  // namespace plugin::rdp_session_plugin
