#include "plugin/event_emitter.hpp"

namespace plugin {

std::shared_ptr<const tty::EventEmitter> event_emitter(std::shared_ptr<EventSink> sink) {
  return std::make_shared<const tty::EventEmitter>(
      [sink = std::move(sink)](const std::string& name, nlohmann::ordered_json payload, tty::EventConsumed consumed) {
        if (!sink) {
          if (consumed) consumed();
        } else if (consumed) {
          sink->emit_paced(name, std::move(payload), std::move(consumed));
        } else {
          sink->emit(name, std::move(payload));
        }
      });
}

}  // namespace plugin
