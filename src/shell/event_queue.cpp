#include "shell/event_queue.hpp"

#include <string_view>

#include "utils/json/writer.hpp"

namespace shell {

namespace {

// What a batch's script starts with; its events follow, separated by commas, then "])".
constexpr std::string_view kScriptHead = "return window.__norvik_event&&window.__norvik_event([";
static_assert(kScriptHead.substr(14, 14) == std::string_view(EventQueue::kEntry) &&
              kScriptHead.substr(37, 14) == std::string_view(EventQueue::kEntry));
constexpr std::string_view kScriptTail = "])";

// Writes the {event, payload} object after what `out` holds.
void append_event_text(std::string& out, const std::string& name, const nlohmann::ordered_json& payload) {
  utils::json::TextWriter writer(out, utils::json::WriteOptions{.escape_line_separators = true});
  writer.begin_object();
  writer.key("event");
  writer.string(name);
  writer.key("payload");
  writer.value(payload);
  writer.end_object();
}

}  // namespace

std::string event_text(const std::string& name, const nlohmann::ordered_json& payload) {
  std::string out;
  append_event_text(out, name, payload);
  return out;
}

std::string event_script(const std::vector<std::string>& events) {
  std::size_t size = kScriptHead.size() + kScriptTail.size();
  for (const auto& e : events) size += e.size() + 1;
  std::string script;
  script.reserve(size);
  script += kScriptHead;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) script += ',';
    script += events[i];
  }
  script += kScriptTail;
  return script;
}

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(const std::string& name, nlohmann::ordered_json payload) { emit_paced(name, std::move(payload), {}); }

void EventQueue::emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) {
  // Serialised outside the lock, behind the script's head: the event that opens a batch becomes
  // the batch's script as it is, so a terminal's output is copied once on its way to the window.
  std::string text(kScriptHead);
  append_event_text(text, name, payload);
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = script_.empty();
    if (first) {
      script_ = std::move(text);
    } else {
      script_ += ',';
      script_.append(text, kScriptHead.size());
    }
    if (consumed) consumed_.push_back(std::move(consumed));
  }
  // Only the emit that found the queue empty wakes the main thread; the drain takes the rest.
  if (first) wake_();
}

EventQueue::Batch EventQueue::drain() {
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    batch.script.swap(script_);
    batch.consumed.swap(consumed_);
  }
  if (!batch.script.empty()) batch.script += kScriptTail;
  return batch;
}

}  // namespace shell
