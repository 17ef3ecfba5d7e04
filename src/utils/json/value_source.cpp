/*
 * Walks a parsed JSON tree without recursion and hands out one event per call. The first next()
 * passes the root to enter(), which turns a value into its event and pushes a frame if it is a
 * container. Later calls continue from the innermost frame until the stack is empty, and from then
 * on report end_of_input. A tree nested too deeply sets failed_, after which the same error comes
 * back on each call.
 */
#include "utils/json/value_source.hpp"

namespace utils::json {

namespace {

Event make(EventKind kind) {
  Event event;
  event.kind = kind;
  return event;
}

}  // namespace

ValueSource::ValueSource(const nlohmann::ordered_json& value) : root_(&value) {}

Event ValueSource::next() {
  if (failed_) {
    Event event = make(EventKind::error);
    event.text = kRecursionLimitText;
    return event;
  }
  if (!started_) {
    started_ = true;
    return enter(*root_);
  }
  if (stack_.empty()) return make(EventKind::end_of_input);

  Frame& frame = stack_.back();
  const nlohmann::ordered_json& container = *frame.container;
  if (container.is_object()) {
    // Tested before key_pending: the iterator moves on only when a member's value is handed out,
    // so the end cannot show up between a key and its value.
    if (frame.it == container.cend()) {
      stack_.pop_back();
      return make(EventKind::end_object);
    }
    if (frame.key_pending) {
      frame.key_pending = false;
      Event event = make(EventKind::key);
      event.text = frame.it.key();
      return event;
    }
    frame.key_pending = true;
    const nlohmann::ordered_json& member = frame.it.value();
    // Advanced before enter(), so that once a nested container closes, this frame already stands
    // at the next member. {"a":1} gives begin_object, key, unsigned_integer, end_object,
    // end_of_input.
    ++frame.it;
    return enter(member);  // may grow the stack: frame is not used after this
  }
  if (container.is_array()) {
    if (frame.it == container.cend()) {
      stack_.pop_back();
      return make(EventKind::end_array);
    }
    const nlohmann::ordered_json& element = *frame.it;
    ++frame.it;
    return enter(element);
  }
  // A binary value reads like an array of bytes.
  const auto& bytes = container.get_binary();
  if (frame.binary_index == bytes.size()) {
    stack_.pop_back();
    return make(EventKind::end_array);
  }
  Event event = make(EventKind::unsigned_integer);
  event.unsigned_integer = bytes[frame.binary_index++];
  return event;
}

Event ValueSource::enter(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object:
    case Type::array:
    case Type::binary: {
      // At most kMaxDepth - 1 containers are open at once: with a limit of 4, the third opens (2 +
      // 1 < 4) and the fourth fails.
      if (stack_.size() + 1 >= kMaxDepth) {
        failed_ = true;
        Event event = make(EventKind::error);
        event.text = kRecursionLimitText;
        return event;
      }
      stack_.push_back(Frame{&value, value.cbegin()});
      return make(value.is_object() ? EventKind::begin_object : EventKind::begin_array);
    }
    case Type::string: {
      Event event = make(EventKind::string);
      event.text = value.get_ref<const std::string&>();
      return event;
    }
    case Type::number_integer: {
      const auto number = value.get<std::int64_t>();
      // Non-negative numbers are reported as unsigned however they are stored, so 5 gives one kind
      // of event and integer carries negatives only.
      if (number >= 0) {
        Event event = make(EventKind::unsigned_integer);
        event.unsigned_integer = static_cast<std::uint64_t>(number);
        return event;
      }
      Event event = make(EventKind::integer);
      event.integer = number;
      return event;
    }
    case Type::number_unsigned: {
      Event event = make(EventKind::unsigned_integer);
      event.unsigned_integer = value.get<std::uint64_t>();
      return event;
    }
    case Type::number_float: {
      Event event = make(EventKind::floating);
      event.floating = value.get<double>();
      return event;
    }
    case Type::boolean: {
      Event event = make(EventKind::boolean);
      event.boolean = value.get<bool>();
      return event;
    }
    case Type::null:
    case Type::discarded:
    default: return make(EventKind::null);
  }
}

}  // namespace utils::json
