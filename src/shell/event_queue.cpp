#include "shell/event_queue.hpp"

#include "utils/json/writer.hpp"

namespace shell {

std::string event_text(const std::string& name, const nlohmann::ordered_json& payload) {
  std::string out;
  utils::json::TextWriter writer(out, utils::json::WriteOptions{.escape_line_separators = true});
  writer.begin_object();
  writer.key("event");
  writer.string(name);
  writer.key("payload");
  writer.value(payload);
  writer.end_object();
  return out;
}

std::string event_script(const std::vector<std::string>& events) {
  std::size_t size = 64;
  for (const auto& e : events) size += e.size() + 1;
  std::string script;
  script.reserve(size);
  script += "return window.";
  script += EventQueue::kEntry;
  script += "&&window.";
  script += EventQueue::kEntry;
  script += "([";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) script += ',';
    script += events[i];
  }
  script += "])";
  return script;
}

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(const std::string& name, nlohmann::ordered_json payload) { emit_paced(name, std::move(payload), {}); }

void EventQueue::emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) {
  std::string text = event_text(name, payload);
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_.push_back(std::move(text));
    if (consumed) consumed_.push_back(std::move(consumed));
  }
  // Only the emit that found the queue empty wakes the main thread; the drain takes the rest.
  if (first) wake_();
}

EventQueue::Batch EventQueue::drain() {
  std::vector<std::string> events;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    events.swap(pending_);
    batch.consumed.swap(consumed_);
  }
  if (!events.empty()) batch.script = event_script(events);
  return batch;
}

}  // namespace shell
