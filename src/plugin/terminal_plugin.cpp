#include "plugin/terminal_plugin.hpp"

#include "module/dto/ssh_param_json.hpp"
#include "plugin/args.hpp"
#include "service/terminal_service_dto.hpp"

namespace plugin::terminal_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::TerminalService> service) {
  using namespace arg;
  // initDto is read before channelId, so a call wrong in both names initDto.
  dispatcher.add(task("terminal_open",
                      params(Value<module::InitSshConnectDto>{"initDto"}, token("channelId")),
                      [service](const module::InitSshConnectDto& request, const tty::ChannelToken& id) {
                        return service->open_ssh(request, id);
                      }));
  dispatcher.add(task("telnet_terminal_open",
                      params(Value<service::InitTelnetConnectDto>{"initConnectDto"}, token("channelId")),
                      [service](const service::InitTelnetConnectDto& request, const tty::ChannelToken& id) {
                        return service->open_telnet(request, id);
                      }));
  dispatcher.add(task("local_terminal_open",
                      params(Value<service::InitConnectDto>{"initConnectDto"}, token("channelId")),
                      [service](const service::InitConnectDto& request, const tty::ChannelToken& id) {
                        return service->open_local(request, id);
                      }));
  dispatcher.add(channel_ordered("terminal_write", params(token("channelId"), bytes("data")),
                                 [service](const tty::ChannelToken& id, std::vector<std::uint8_t> data) {
                                   return service->write(id, std::move(data));
                                 }));
  dispatcher.add(channel_ordered("terminal_resize", params(token("channelId"), Value<module::TtySize>{"ttySize"}),
                                 [service](const tty::ChannelToken& id, const module::TtySize& size) {
                                   return service->resize(id, size);
                                 }));
  dispatcher.add(task("terminal_broadcast", params(boolean("enable")),
                      [service](bool enable) { service->set_broadcast(enable); }));
  dispatcher.add(task("terminal_close", params(token("channelId")),
                      [service](const tty::ChannelToken& id) { service->close(id); }));
}

std::shared_ptr<service::TerminalService> application_terminal_service(
    std::shared_ptr<tty::ShellManager> shells, std::shared_ptr<tty::ConnectionManager> connections,
    std::shared_ptr<EventSink> sink, std::function<utils::Result<std::filesystem::path>()> resource_dir) {
  // The emitter keeps the sink alive: a worker still finishing at exit never sends into nothing.
  auto emit = std::make_shared<const tty::EventEmitter>(
      [sink = std::move(sink)](const std::string& name, nlohmann::ordered_json payload, tty::EventConsumed consumed) {
        if (!sink) {
          if (consumed) consumed();
        } else if (consumed) {
          sink->emit_paced(name, std::move(payload), std::move(consumed));
        } else {
          sink->emit(name, std::move(payload));
        }
      });
  return std::make_shared<service::TerminalService>(std::move(shells), std::move(connections),
                                                    service::database_terminal_lookups(std::move(resource_dir)),
                                                    std::move(emit));
}

}  // namespace plugin::terminal_plugin
