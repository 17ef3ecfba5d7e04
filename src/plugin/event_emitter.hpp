#pragma once
// The application's event sink in the form the terminal and SFTP back ends take (`tty` code does
// not see `plugin`).
#include <memory>

#include "plugin/event_sink.hpp"
#include "tty/shell_manager/event_sink.hpp"

namespace plugin {

// The emitter keeps the sink alive: a worker still finishing at exit never sends into nothing. A
// null sink counts every paced event as consumed.
std::shared_ptr<const tty::EventEmitter> event_emitter(std::shared_ptr<EventSink> sink);

}  // namespace plugin
