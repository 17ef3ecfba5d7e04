#pragma once
// Value kinds: how one C++ type is read, written and shown.
//
// A kind is a codec type with static members
//   using value_type = T;
//   static bool read(Reader& reader, const Event& first, T& out);  // first = first event of the value
//   static void write(Writer& writer, const T& value);
//   static void debug(DebugWriter& out, const T& value);            // optional
// `read` either fills `out` and returns true, or reports through reader.fail_...() and returns
// false (out is then unspecified and is thrown away by the caller). Without `debug`, the debug form
// shows the value's compact JSON text.
//
// Codec<T> is the kind used for a T when a field names none. Built in: std::string, bool, the
// 8/16/32/64-bit integers, double, utils::DateTime, nlohmann::ordered_json, and std::optional,
// std::vector and std::map<std::string, _> of any kind; records get theirs from record.hpp.
// A type of another area gets a default kind by specialising utils::json::Codec<ThatType>; a type
// with several JSON forms gets one codec per form, named in the field declaration.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/debug.hpp"
#include "utils/json/events.hpp"
#include "utils/json/reader.hpp"
#include "utils/json/writer.hpp"
#include "utils/time/datetime.hpp"

namespace utils::json {

template <class T>
struct Codec;

template <class C, class T>
concept CodecFor = requires(Reader& reader, const Event& first, T& out, Writer& writer, const T& value) {
  { C::read(reader, first, out) } -> std::same_as<bool>;
  C::write(writer, value);
};

// The debug form of `value` through codec C, falling back to its compact JSON text.
template <class C, class T>
void debug_with(DebugWriter& out, const T& value) {
  if constexpr (requires { C::debug(out, value); }) {
    C::debug(out, value);
  } else {
    TextWriter writer(out.out());
    C::write(writer, value);
  }
}

namespace detail {

bool read_signed(Reader& reader, const Event& first, std::int64_t min, std::int64_t max, std::string_view expected,
                 std::int64_t& out);
bool read_unsigned(Reader& reader, const Event& first, std::uint64_t max, std::string_view expected,
                   std::uint64_t& out);

template <class I>
concept JsonInteger = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> &&
                      !std::same_as<I, char8_t> && !std::same_as<I, char16_t> && !std::same_as<I, char32_t> &&
                      !std::same_as<I, wchar_t>;

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return s ? "i8" : "u8";
  if constexpr (sizeof(I) == 2) return s ? "i16" : "u16";
  if constexpr (sizeof(I) == 4) return s ? "i32" : "u32";
  if constexpr (sizeof(I) == 8) return s ? "i64" : "u64";
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <class T>
inline constexpr bool is_optional_v = detail::is_optional<std::remove_cvref_t<T>>::value;

// ---- scalars ----

template <>
struct Codec<std::string> {
  using value_type = std::string;
  static bool read(Reader& reader, const Event& first, std::string& out) {
    if (first.kind != EventKind::string) return reader.fail_type(first, "a string");
    out.assign(first.text);
    return true;
  }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
  static void debug(DebugWriter& out, const std::string& value) { out.quoted(value); }
};

template <>
struct Codec<bool> {
  using value_type = bool;
  static bool read(Reader& reader, const Event& first, bool& out) {
    if (first.kind != EventKind::boolean) return reader.fail_type(first, "a boolean");
    out = first.boolean;
    return true;
  }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
  static void debug(DebugWriter& out, bool value) { out.boolean(value); }
};

// Whole numbers only: 1.0, 1e3 and "1" are refused as wrong types, values outside the type's
// range as invalid values.
template <detail::JsonInteger I>
struct Codec<I> {
  using value_type = I;
  static constexpr std::string_view expected = detail::integer_name<I>();
  static bool read(Reader& reader, const Event& first, I& out) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t v = 0;
      if (!detail::read_signed(reader, first, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected,
                               v))
        return false;
      out = static_cast<I>(v);
    } else {
      std::uint64_t v = 0;
      if (!detail::read_unsigned(reader, first, std::numeric_limits<I>::max(), expected, v)) return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static void write(Writer& writer, I value) {
    if constexpr (std::is_signed_v<I>)
      writer.integer(value);
    else
      writer.unsigned_integer(value);
  }
  static void debug(DebugWriter& out, I value) {
    if constexpr (std::is_signed_v<I>)
      out.integer(value);
    else
      out.unsigned_integer(value);
  }
};

// Any JSON number.
template <>
struct Codec<double> {
  using value_type = double;
  static bool read(Reader& reader, const Event& first, double& out) {
    switch (first.kind) {
      case EventKind::floating: out = first.floating; return true;
      case EventKind::integer: out = static_cast<double>(first.integer); return true;
      case EventKind::unsigned_integer: out = static_cast<double>(first.unsigned_integer); return true;
      default: return reader.fail_type(first, "f64");
    }
  }
  static void write(Writer& writer, double value) { writer.floating(value); }
  static void debug(DebugWriter& out, double value) { out.floating(value); }
};

// A UTC instant as its JSON text: "2025-03-17T08:15:30.500Z" (see utils/time/datetime.hpp for
// every form that is read).
template <>
struct Codec<utils::DateTime> {
  using value_type = utils::DateTime;
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  static bool read(Reader& reader, const Event& first, utils::DateTime& out) {
    if (first.kind != EventKind::string) return reader.fail_type(first, expected);
    auto parsed = utils::time::parse_json_datetime(first.text);
    if (!parsed) return reader.fail(std::move(parsed.error()));
    out = *parsed;
    return true;
  }
  static void write(Writer& writer, const utils::DateTime& value) { writer.string(utils::time::format_json(value)); }
  static void debug(DebugWriter& out, const utils::DateTime& value) { out.raw(utils::time::format_json(value)); }
};

// Any JSON value, kept as a tree (member order kept). Null is a value here; use
// std::optional<ordered_json> where null means "no value".
template <>
struct Codec<nlohmann::ordered_json> {
  using value_type = nlohmann::ordered_json;
  static bool read(Reader& reader, const Event& first, nlohmann::ordered_json& out) {
    return reader.read_tree(first, out);
  }
  static void write(Writer& writer, const nlohmann::ordered_json& value) { writer.value(value); }
};

// ---- composites over another kind ----

// Null (or, in a record, an absent key) is no value; anything else is read by Inner.
template <class Inner, class V = typename Inner::value_type>
struct OptionalOf {
  using value_type = std::optional<V>;
  static bool read(Reader& reader, const Event& first, std::optional<V>& out) {
    if (first.kind == EventKind::null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Inner::read(reader, first, *out);
  }
  static void write(Writer& writer, const std::optional<V>& value) {
    if (value)
      Inner::write(writer, *value);
    else
      writer.null();
  }
  static void debug(DebugWriter& out, const std::optional<V>& value) {
    if (!value) {
      out.raw("None");
      return;
    }
    out.raw("Some(");
    debug_with<Inner>(out, *value);
    out.raw(")");
  }
};

// A JSON array, all or nothing: the first bad element fails the whole list.
template <class Inner, class V = typename Inner::value_type>
struct ListOf {
  using value_type = std::vector<V>;
  static bool read(Reader& reader, const Event& first, std::vector<V>& out) {
    if (first.kind != EventKind::begin_array) return reader.fail_type(first, "a sequence");
    out.clear();
    for (;;) {
      Event element = reader.next();
      if (element.kind == EventKind::end_array) return true;
      if (!reader.ok()) return false;
      if (!Inner::read(reader, element, out.emplace_back())) return false;
    }
  }
  static void write(Writer& writer, const std::vector<V>& value) {
    writer.begin_array();
    for (const auto& element : value) Inner::write(writer, element);
    writer.end_array();
  }
  static void debug(DebugWriter& out, const std::vector<V>& value) {
    out.raw("[");
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.raw(", ");
      first = false;
      debug_with<Inner>(out, element);
    }
    out.raw("]");
  }
};

// A JSON object with arbitrary member names; a repeated name keeps its last value. Written in
// the map's (byte) order.
template <class Inner, class V = typename Inner::value_type>
struct MapOf {
  using value_type = std::map<std::string, V>;
  static bool read(Reader& reader, const Event& first, std::map<std::string, V>& out) {
    if (first.kind != EventKind::begin_object) return reader.fail_type(first, "a map");
    out.clear();
    for (;;) {
      Event key = reader.next();
      if (key.kind == EventKind::end_object) return true;
      if (key.kind != EventKind::key) return reader.ok() && reader.fail("key must be a string");
      std::string name(key.text);
      Event value = reader.next();
      if (!reader.ok()) return false;
      V element{};
      if (!Inner::read(reader, value, element)) return false;
      out.insert_or_assign(std::move(name), std::move(element));
    }
  }
  static void write(Writer& writer, const std::map<std::string, V>& value) {
    writer.begin_object();
    for (const auto& [name, element] : value) {
      writer.key(name);
      Inner::write(writer, element);
    }
    writer.end_object();
  }
  static void debug(DebugWriter& out, const std::map<std::string, V>& value) {
    out.raw("{");
    bool first = true;
    for (const auto& [name, element] : value) {
      if (!first) out.raw(", ");
      first = false;
      out.quoted(name);
      out.raw(": ");
      debug_with<Inner>(out, element);
    }
    out.raw("}");
  }
};

// ---- enumerations ----

namespace detail {
// "unknown variant `x`, expected `a`" / "… expected `a` or `b`" / "… expected one of `a`, `b`, `c`".
template <class Names>
std::string unknown_variant_text(std::string_view found, const Names& names) {
  std::string text = "unknown variant `";
  text.append(found);
  text.append("`, expected ");
  if (names.size() > 2) text.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.append(names.size() == 2 ? " or " : ", ");
    text.append("`");
    text.append(names[i].second);
    text.append("`");
  }
  return text;
}
}  // namespace detail

// An enumeration carried as the text of one of its values. Traits gives `using type = E;` and
// `static constexpr std::array<std::pair<E, std::string_view>, N> names`; any other text is
// "unknown variant", any other JSON type "invalid type: …, expected variant identifier". The
// debug form is the bare name.
template <class Traits>
struct EnumOf {
  using value_type = typename Traits::type;
  static bool read(Reader& reader, const Event& first, value_type& out) {
    if (first.kind != EventKind::string) return reader.fail_type(first, "variant identifier");
    for (const auto& [value, name] : Traits::names) {
      if (first.text == name) {
        out = value;
        return true;
      }
    }
    return reader.fail(detail::unknown_variant_text(first.text, Traits::names));
  }
  static std::string_view name_of(const value_type& value) {
    for (const auto& [candidate, name] : Traits::names)
      if (candidate == value) return name;
    return {};
  }
  static void write(Writer& writer, const value_type& value) { writer.string(name_of(value)); }
  static void debug(DebugWriter& out, const value_type& value) { out.raw(name_of(value)); }
};

template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>, T> {};
template <class T>
struct Codec<std::vector<T>> : ListOf<Codec<T>, T> {};
template <class T>
struct Codec<std::map<std::string, T>> : MapOf<Codec<T>, T> {};

}  // namespace utils::json
