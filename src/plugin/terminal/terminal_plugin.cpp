#include "plugin/terminal/terminal_plugin.hpp"

#include "module/dto/ssh_param_json.hpp"
#include "plugin/args.hpp"
#include "plugin/event_emitter.hpp"
#include "service/terminal/terminal_service_dto.hpp"
#include "tty/monitor/sampler.hpp"

namespace plugin::terminal_plugin {

namespace {

// Typing and short pastes: their write only queues the bytes on the terminal (or hands them to its
// channel), so it runs on the caller's thread when the terminal has nothing waiting on its lane.
// A longer text is read on the lane, off the caller's thread.
constexpr std::size_t kInlineWriteText = 4 * 1024;

}  // namespace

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
  dispatcher.add(task("docker_terminal_open",
                      params(Value<service::InitDockerShellConnectDto>{"initConnectDto"}, token("channelId")),
                      [service](const service::InitDockerShellConnectDto& request, const tty::ChannelToken& id) {
                        return service->open_docker(request, id);
                      }));
  dispatcher.add(channel_ordered("terminal_write", params(token("channelId"), bytes("data")),
                                 [service](const tty::ChannelToken& id, std::vector<std::uint8_t> data) {
                                   return service->write(id, std::move(data));
                                 },
                                 kInlineWriteText));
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
    std::shared_ptr<EventSink> sink, service::TerminalLookups lookups) {
  if (!lookups.monitor) lookups.monitor = tty::monitor::start_sampling;
  auto emit = event_emitter(std::move(sink));
  return std::make_shared<service::TerminalService>(std::move(shells), std::move(connections),
                                                    std::move(lookups), std::move(emit));
}

}  // namespace plugin::terminal_plugin
