#include "shell/event_queue.hpp"

#include <string_view>

#include "utils/json/writer.hpp"

namespace shell {

namespace {

// A script that delivers a batch: the head, the batch's array, the tail.
constexpr std::string_view kScriptHead = "return window.__norvik_event&&window.__norvik_event(";
static_assert(kScriptHead.substr(14, 14) == std::string_view(EventQueue::kEntry) &&
              kScriptHead.substr(37, 14) == std::string_view(EventQueue::kEntry));
static_assert(std::string_view(EventQueue::kDeliverBody).starts_with(kScriptHead));
constexpr std::string_view kScriptTail = ")";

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

std::string event_script(std::string_view batch) {
  std::string script;
  script.reserve(kScriptHead.size() + batch.size() + kScriptTail.size());
  script += kScriptHead;
  script += batch;
  script += kScriptTail;
  return script;
}

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(const std::string& name, nlohmann::ordered_json payload) { emit_paced(name, std::move(payload), {}); }

void EventQueue::emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) {
  // Serialised outside the lock, behind the array's opening: the event that opens a batch becomes
  // the batch as it is, so a terminal's output is copied once on its way to the window.
  std::string text(1, '[');
  append_event_text(text, name, payload);
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = events_.empty();
    if (first) {
      events_ = std::move(text);
    } else {
      events_ += ',';
      events_.append(text, 1);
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
    batch.events.swap(events_);
    batch.consumed.swap(consumed_);
  }
  if (!batch.events.empty()) batch.events += ']';
  return batch;
}

}  // namespace shell
