#include "plugin/forward/port_forwarding_plugin.hpp"

#include "plugin/args.hpp"

namespace plugin::port_forwarding_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::PortForwardingService> service) {
  using namespace arg;
  using module::FindPortForwardingDto;
  using module::PortForwardingDto;
  using Token = std::optional<tty::ChannelToken>;
  dispatcher.add(task("port_forwarding_add", params(optional_token("channelId"), record<PortForwardingDto>("dto")),
                      [service](const Token& channel, const PortForwardingDto& dto) { return service->add(channel, dto); }));
  dispatcher.add(task("port_forwarding_update",
                      params(optional_token("channelId"), text("id"), record<PortForwardingDto>("dto")),
                      [service](const Token& channel, const std::string& id, const PortForwardingDto& dto) {
                        return service->update(channel, id, dto);
                      }));
  dispatcher.add(task("port_forwarding_delete", params(optional_token("channelId"), text("id")),
                      [service](const Token& channel, const std::string& id) { return service->remove(channel, id); }));
  dispatcher.add(task("port_forwarding_update_status", params(text("id"), i16("status")),
                      [service](const std::string& id, std::int16_t status) { return service->update_status(id, status); }));
  dispatcher.add(task("port_forwarding_batch_update_status", params(texts("ids"), i16("status")),
                      [service](const std::vector<std::string>& ids, std::int16_t status) {
                        return service->batch_update_status(ids, status);
                      }));
  dispatcher.add(task("port_forwarding_start_enabled_by_session_id",
                      params(optional_token("channelId"), text("sessionId")),
                      [service](const Token& channel, const std::string& session_id) {
                        return service->start_enabled(channel, session_id);
                      }));
  dispatcher.add(task("port_forwarding_find_by_id", params(text("id")),
                      [service](const std::string& id) { return service->find_by_id(id); }));
  dispatcher.add(task("port_forwarding_find_by_session_id", params(text("sessionId")),
                      [service](const std::string& session_id) { return service->find_by_session_id(session_id); }));
  dispatcher.add(task("port_forwarding_list", params(record<FindPortForwardingDto>("dto")),
                      [service](const FindPortForwardingDto& filter) { return service->list(filter); }));
}

}  // namespace plugin::port_forwarding_plugin
