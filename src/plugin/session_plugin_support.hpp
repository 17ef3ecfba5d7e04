#pragma once
// Shared by the session-tree plugins.
//
// logged(): a failed service call is written, as its text alone, as one Error record on "app" (the
// daily log) before the call rejects with that same text. Arguments and replies are never logged:
// they carry secrets.
//
// strict_record<T>(key): a record argument read straight from the call's JSON text rather than
// from the parsed argument object, in which a repeated member has already been folded into one.
// So a key given twice inside the record is refused ("duplicate field `k`") like anywhere else our
// reader meets it. Messages carry no position, as for every other argument.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "plugin/args.hpp"
#include "plugin/dispatcher.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace plugin::session_support {

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::write("app", utils::log::Level::Error, result.error().message);
  return result;
}

namespace detail {

// Events of another source without their positions.
class PositionlessSource final : public utils::json::EventSource {
 public:
  explicit PositionlessSource(utils::json::EventSource& inner) : inner_(inner) {}
  utils::json::Event next() override {
    utils::json::Event event = inner_.next();
    event.begin = {};
    return event;
  }
  utils::json::Position position() const override { return {}; }

 private:
  utils::json::EventSource& inner_;
};

// The value under `key` of the top-level object of `text`, read by codec C; the last of repeated
// top-level keys counts, as in the parsed argument object.
template <class T, class C>
std::expected<T, std::string> read_member(std::string_view text, std::string_view key) {
  utils::json::TextSource tokens(text);
  PositionlessSource source(tokens);
  utils::json::Reader reader(source, {.long_array = utils::json::LongArray::invalid_length});
  std::optional<T> found;
  utils::json::Event first = reader.next();
  if (!reader.ok()) return std::unexpected(reader.error());
  if (first.kind != utils::json::EventKind::begin_object) return std::unexpected(std::string("the call's arguments are not a JSON object"));
  for (;;) {
    utils::json::Event member = reader.next();
    if (!reader.ok()) return std::unexpected(reader.error());
    if (member.kind == utils::json::EventKind::end_object) break;
    const bool wanted = member.text == key;
    utils::json::Event value = reader.next();
    if (!reader.ok()) return std::unexpected(reader.error());
    if (wanted) {
      T out{};
      if (!C::read(reader, value, out)) return std::unexpected(reader.error());
      found = std::move(out);
    } else if (!reader.skip(value)) {
      return std::unexpected(reader.error());
    }
  }
  if (!found) return std::unexpected(std::string("missing"));
  return std::move(*found);
}

}  // namespace detail

template <class T, class C = utils::json::Codec<T>>
struct StrictRecord {
  using value_type = T;
  std::string_view key;

  std::expected<T, std::string> read(Call& call) const {
    // The dispatcher's own checks first (raw bytes, not JSON, not an object, key missing), with
    // its texts.
    auto present = arg::detail::lookup(call, key);
    if (!present) return std::unexpected(invalid_args_text(key, call.command(), present.error()));
    if (*present == nullptr)
      return std::unexpected(invalid_args_text(key, call.command(), missing_key_reason(call.command(), key)));
    const auto* text = std::get_if<JsonText>(&call.payload());
    if (text == nullptr) return std::unexpected(invalid_args_text(key, call.command(), "the call carried no JSON text"));
    auto value = detail::read_member<T, C>(text->text, key);
    if (!value) return std::unexpected(invalid_args_text(key, call.command(), value.error()));
    return value;
  }
  static T&& pass(T& value) { return std::move(value); }
};

template <utils::json::Record T>
StrictRecord<T> strict_record(std::string_view key) {
  return {key};
}
template <utils::json::Record T>
StrictRecord<std::vector<T>> strict_records(std::string_view key) {
  return {key};
}

}  // namespace plugin::session_support
