#pragma once
// The terminal commands: terminal_open (SSH), telnet_terminal_open, local_terminal_open,
// terminal_write, terminal_resize, terminal_broadcast, terminal_close. They only read arguments
// and call the terminal service. terminal_write and terminal_resize are kept in arrival order per
// channelId, so keystrokes reach their terminal in the order they were typed.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "plugin/event_sink.hpp"
#include "service/terminal/terminal_service.hpp"

namespace plugin::terminal_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::TerminalService> service);

// The terminal service of the application: the managed ShellManager and ConnectionManager, the
// lookups over the stored sessions and the desktop shell's event sink.
std::shared_ptr<service::TerminalService> application_terminal_service(
    std::shared_ptr<tty::ShellManager> shells, std::shared_ptr<tty::ConnectionManager> connections,
    std::shared_ptr<EventSink> sink, service::TerminalLookups lookups);

}  // namespace plugin::terminal_plugin
