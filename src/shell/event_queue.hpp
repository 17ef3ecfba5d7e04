#pragma once
// The shell's event sink: every event, from any thread, reaches every window in the order it
// arrived. emit serialises the event once (on the producer's thread) and queues it; when the
// queue turns non-empty, one wake-up is requested, and the main thread drains everything queued so
// far into one script that each window evaluates. Nothing is merged or dropped.
//
// The script calls the page's event entry with an array of {event, payload}:
//   window.__norvik_event&&window.__norvik_event([{"event":"sync-data","payload":{…}}])
// Its text comes only from our JSON writer, with U+2028/U+2029 escaped, since it is evaluated as
// script source.
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/event_sink.hpp"

namespace shell {

class EventQueue final : public plugin::EventSink {
 public:
  // `wake` asks the main thread to call drain_script() soon; it must not block.
  explicit EventQueue(std::function<void()> wake);

  void emit(const std::string& name, nlohmann::ordered_json payload) override;

  // Main thread: everything queued since the last drain as one script, or "" when nothing is.
  std::string drain_script();

  static constexpr const char* kEntry = "__norvik_event";

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::string> pending_;  // each a serialised {event, payload}
};

// The one {event, payload} object as text, as it goes into the script.
std::string event_text(const std::string& name, const nlohmann::ordered_json& payload);

// The script that delivers already serialised events.
std::string event_script(const std::vector<std::string>& events);

}  // namespace shell
