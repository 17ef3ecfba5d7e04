#pragma once
// JSON and debug forms of records, driven by the table declaration.
//
// The JSON form is the strict record reader and writer of utils/json with a record declaration
// derived from the table's (keys in declaration order, "struct Model" in messages): compact, every
// key written, an absent field as null; a JSON-value field embedded as JSON, a time as RFC 3339
// text ending in Z. Reading needs a JSON form of ReadWrite.
//
// The debug form, used by the hooks' log lines: `Model { id: "…", type: 1, created_at:
// 2025-03-17T08:05:09Z, updated_at: None }` under the field (column) names, secrets masked.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/frame/table.hpp"
#include "utils/json/json.hpp"

namespace entity {

// A required JSON-value field: any JSON value, but null is no value and so is refused.
struct RequiredJsonValue {
  using value_type = nlohmann::ordered_json;
  static bool read(utils::json::Reader& reader, const utils::json::Event& first, nlohmann::ordered_json& out) {
    if (first.kind == utils::json::EventKind::null) return reader.fail_type(first, "any valid JSON value");
    return reader.read_tree(first, out);
  }
  static void write(utils::json::Writer& writer, const nlohmann::ordered_json& value) { writer.value(value); }
};

template <class M>
concept HasJsonForm = Model<M> && Info<M>::json_form != JsonForm::None;
template <class M>
concept ReadableJson = Model<M> && Info<M>::json_form == JsonForm::ReadWrite;

namespace detail {

template <class Column>
constexpr auto json_field(const Column& column) {
  using T = typename Column::member_type;
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    auto f = utils::json::field(column.json_key, column.member, RequiredJsonValue{});
    return column.is_secret ? f.secret() : f;
  } else {
    auto f = utils::json::field(column.json_key, column.member);
    return column.is_secret ? f.secret() : f;
  }
}

template <Model M>
constexpr auto json_record_of() {
  return std::apply([](const auto&... column) { return utils::json::record("Model", json_field(column)...); },
                    Info<M>::decl.columns);
}

}  // namespace detail

// Appends the record's JSON object.
template <HasJsonForm M>
void write_json(const M& record, std::string& out) {
  utils::json::append_text(out, record);
}
template <HasJsonForm M>
std::string to_json_text(const M& record) {
  return utils::json::to_text(record);
}

// Reads one record from the reader (leading whitespace skipped); on success the reader stands
// just behind the value, so readers compose.
template <ReadableJson M>
std::expected<M, std::string> read_json(utils::json::Reader& reader) {
  return utils::json::read_value<M>(reader);
}

// A whole text holding one record; only whitespace may follow.
template <ReadableJson M>
std::expected<M, std::string> from_json_text(std::string_view text) {
  return utils::json::from_text<M>(text);
}

// The 1-based position of a JSON key in the record's key table, or nullopt (skip) for any other.
template <HasJsonForm M>
constexpr std::optional<std::size_t> json_field_id(std::string_view key) {
  std::optional<std::size_t> found;
  Info<M>::for_each([&](auto index, const auto& column) {
    if (column.json_key == key) found = index + 1;
  });
  return found;
}

// A JSON array of records (or texts): the first bad element fails the whole list, and no room is
// reserved from the input's size.
template <class T>
std::expected<std::vector<T>, std::string> deserialize_model_list(utils::json::Reader& reader) {
  return utils::json::read_value<std::vector<T>>(reader);
}
// [a,b] ([] when empty).
template <class T>
void serialize_model_list(const std::vector<T>& records, std::string& out) {
  utils::json::append_text(out, records);
}

// The debug form (see the top of this file).
template <Model M>
std::string debug_form(const M& record) {
  std::string out;
  utils::json::DebugWriter writer(out);
  writer.raw("Model { ");
  Info<M>::for_each([&](auto index, const auto& column) {
    using C = std::remove_cvref_t<decltype(column)>;
    using T = typename C::member_type;
    if (index > 0) writer.raw(", ");
    writer.raw(column.name);
    writer.raw(": ");
    const T& value = record.*(column.member);
    if (column.is_secret) {
      if constexpr (is_optional_field_v<T>) {
        if (!value) {
          writer.raw("None");
          return;
        }
        writer.raw("Some(");
        writer.raw(utils::json::kSecretMask);
        writer.raw(")");
      } else {
        writer.raw(utils::json::kSecretMask);
      }
      return;
    }
    utils::json::debug_with<utils::json::Codec<T>>(writer, value);
  });
  writer.raw(" }");
  return out;
}

}  // namespace entity

namespace utils::json {
// Every model with a JSON form is a record of the strict reader and writer.
template <class M>
requires entity::HasJsonForm<M>
struct RecordTraits<M> {
  static constexpr auto declaration() { return entity::detail::json_record_of<M>(); }
};
}  // namespace utils::json
