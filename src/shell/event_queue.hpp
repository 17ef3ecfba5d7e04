#pragma once
// The shell's event sink: every event, from any thread, reaches every window in the order it
// arrived. emit serialises the event once (on the producer's thread) and queues it; when the
// queue turns non-empty, one wake-up is requested, and the main thread drains everything queued so
// far into one script that each window runs. Nothing is merged or dropped.
//
// The script is the body of a function that calls the page's event entry with an array of
// {event, payload} and answers what the entry answers (a promise while a consumer is still
// consuming, so the window's call completes only then):
//   return window.__norvik_event&&window.__norvik_event([{"event":"sync-data","payload":{…}}])
// Its text comes only from our JSON writer, with U+2028/U+2029 escaped, since it is run as script
// source. A paced event's `consumed` travels with its batch; the shell runs it once every window
// has completed the call.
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
  void emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) override;

  struct Batch {
    std::string script;               // "" when nothing was queued
    std::vector<Consumed> consumed;   // of the paced events in it, in order
  };
  // Main thread: everything queued since the last drain.
  Batch drain();

  static constexpr const char* kEntry = "__norvik_event";

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::string script_;  // the script of what is queued, without its closing "])"; "" when nothing is
  std::vector<Consumed> consumed_;
};

// The one {event, payload} object as text, as it goes into the script.
std::string event_text(const std::string& name, const nlohmann::ordered_json& payload);

// The function body that delivers already serialised events.
std::string event_script(const std::vector<std::string>& events);

}  // namespace shell
