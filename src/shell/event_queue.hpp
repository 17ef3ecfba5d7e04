#pragma once
// The shell's event sink: every event, from any thread, reaches every window in the order it
// arrived. emit serialises the event once (on the producer's thread) and queues it; when the
// queue turns non-empty, one wake-up is requested, and the main thread drains everything queued so
// far into one batch that each window takes. Nothing is merged or dropped.
//
// A batch is the JSON text of an array of {event, payload}:
//   [{"event":"sync-data","payload":{…}},…]
// A window hands it to the page as the one string argument `events` of a function whose body never
// changes, kDeliverBody, which parses it and calls the page's event entry with it, answering what
// the entry answers (a promise while a consumer is still consuming, so the window's call completes
// only then). Output never becomes script source: the page's engine compiles the one body once,
// and keeps no compiled script, source text or literal of each batch until its next full
// collection (under a flood of output that was hundreds of MB). event_script() gives the same
// batch as a function body of its own, for a text the window cannot pass as a string argument;
// hence U+2028/U+2029 are escaped. A paced event's `consumed` travels with its batch; the shell
// runs it once every window has completed the call.
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/event_sink.hpp"

namespace shell {

class EventQueue final : public plugin::EventSink {
 public:
  // `wake` asks the main thread to call drain_script() soon; it must not block.
  explicit EventQueue(std::function<void()> wake);

  void emit(const std::string& name, nlohmann::ordered_json payload) override;
  void emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) override;

  struct Batch {
    std::string events;               // the JSON array; "" when nothing was queued
    std::vector<Consumed> consumed;   // of the paced events in it, in order
  };
  // Main thread: everything queued since the last drain.
  Batch drain();

  static constexpr const char* kEntry = "__norvik_event";
  // The name of the batch's argument and the function body that delivers it.
  static constexpr const char* kArgument = "events";
  static constexpr const char* kDeliverBody =
      "return window.__norvik_event&&window.__norvik_event(JSON.parse(events))";

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::string events_;  // the array of what is queued, without its closing "]"; "" when nothing is
  std::vector<Consumed> consumed_;
};

// The one {event, payload} object as text, as it goes into the script.
std::string event_text(const std::string& name, const nlohmann::ordered_json& payload);

// The function body that delivers a batch's array as its own source.
std::string event_script(std::string_view batch);

}  // namespace shell
