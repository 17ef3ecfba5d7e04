#pragma once
// Record declarations and the reader, writer and debug form they drive.
//
// A record type declares its fields once, in order; that one list decides the keys, the order of
// written keys and of the array form, which keys are required, and which fields are masked in the
// debug form:
//
//   struct TtySize {
//     std::uint16_t cols = 0, rows = 0;
//     static constexpr auto json_record() {
//       using utils::json::field;
//       return utils::json::record("TtySize", field("cols", &TtySize::cols), field("rows", &TtySize::rows));
//     }
//   };
//   struct Login {
//     std::string user;
//     std::optional<std::string> pwd;             // optional: may be absent or null
//     TtySize tty_size;                           // nested record
//     std::vector<std::string> tags;
//     module::ProxyType proxy;                    // a custom kind
//     static constexpr auto json_record() {
//       using utils::json::field;
//       return utils::json::record("Login",
//           field("user", &Login::user),
//           field("pwd", &Login::pwd).secret(),
//           field("ttySize", &Login::tty_size),
//           field("tags", &Login::tags),
//           field("proxyType", &Login::proxy, ProxyConnectForm{}));   // codec named explicitly
//     }
//   };
//
//   auto login = utils::json::from_text<Login>(text);        // std::expected<Login, std::string>
//   auto port = utils::json::from_value<std::uint16_t>(arg);  // "invalid value: integer `70000`, expected u16"
//   std::string out = utils::json::to_text(*login);          // {"user":"root","pwd":null,...}
//   auto tree = utils::json::to_value(*login);               // nlohmann::ordered_json
//   std::string shown = utils::json::debug_string(*login);   // Login { user: "root", pwd: Some(***), ... }
//
// A type that cannot carry json_record() (or whose declaration is derived from another list)
// specialises utils::json::RecordTraits<T> with `static constexpr auto declaration()` instead.
//
// Reading rules (every record): an object, or an array of all values in field order. Keys match
// exactly after escapes; other keys are skipped with their values; a declared key twice is
// "duplicate field `k`"; after the object closes, the first required key in field order that did
// not occur is "missing field `k`"; a short array is "invalid length k, expected struct X with n
// elements"; a long one depends on ReadOptions::long_array. Fields are required unless their member
// is a std::optional. No partial record is ever returned.
#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/json/kinds.hpp"
#include "utils/json/text_source.hpp"
#include "utils/json/value_source.hpp"

namespace utils::json {

namespace detail {

// The codec of a field whose member is M, when the declaration names codec C: C itself, or C
// lifted over std::optional / std::vector when the member wraps C's value type.
template <class M, class C>
struct codec_for;
template <class M, class C>
  requires std::same_as<M, typename C::value_type>
struct codec_for<M, C> {
  using type = C;
};
template <class V, class C>
  requires std::same_as<V, typename C::value_type>
struct codec_for<std::optional<V>, C> {
  using type = OptionalOf<C, V>;
};
template <class V, class C>
  requires std::same_as<V, typename C::value_type>
struct codec_for<std::vector<V>, C> {
  using type = ListOf<C, V>;
};

}  // namespace detail

template <class T, class M, class C>
struct Field {
  static_assert(CodecFor<C, M>,
                "no JSON kind for this member type: specialise utils::json::Codec<Type> or name a codec in field()");
  using record_type = T;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M T::*member;
  bool required = !is_optional_v<M>;
  bool is_secret = false;
  bool omit_absent = false;

  // Masked in the debug form: Some(***) / *** when present.
  constexpr Field secret() const {
    Field copy = *this;
    copy.is_secret = true;
    return copy;
  }
  // Written only when it holds a value (optional members); the default writes null.
  constexpr Field omit_when_absent() const
    requires is_optional_v<M>
  {
    Field copy = *this;
    copy.omit_absent = true;
    return copy;
  }
};

template <class T, class M>
constexpr Field<T, M, Codec<M>> field(std::string_view key, M T::*member) {
  return {key, member};
}

template <class T, class M, class C>
constexpr Field<T, M, typename detail::codec_for<M, C>::type> field(std::string_view key, M T::*member, C) {
  return {key, member};
}

template <class T, class... Fields>
struct RecordDecl {
  using record_type = T;
  static constexpr std::size_t size = sizeof...(Fields);
  // Shown in "struct <name>" messages and as the debug form's type name.
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class First, class... Rest>
constexpr auto record(std::string_view name, First first, Rest... rest) {
  using T = typename First::record_type;
  static_assert((std::same_as<T, typename Rest::record_type> && ...), "all fields must belong to one record type");
  return RecordDecl<T, First, Rest...>{name, std::tuple<First, Rest...>{first, rest...}};
}

template <class T>
struct RecordTraits {
  static constexpr auto declaration()
    requires requires { T::json_record(); }
  {
    return T::json_record();
  }
};

template <class T>
concept Record = requires { RecordTraits<T>::declaration(); };

namespace detail {

template <class T>
struct RecordInfo {
  static constexpr auto decl = RecordTraits<T>::declaration();
  using Decl = std::remove_cvref_t<decltype(decl)>;
  static constexpr std::size_t size = Decl::size;
  using ReadFn = bool (*)(Reader&, const Event&, T&);

  template <std::size_t I>
  static bool read_field(Reader& reader, const Event& first, T& out) {
    constexpr const auto& f = std::get<I>(decl.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return F::codec::read(reader, first, out.*(f.member));
  }

  template <std::size_t... I>
  static constexpr std::array<ReadFn, size> make_readers(std::index_sequence<I...>) {
    return {&read_field<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<std::string_view, size> make_keys(std::index_sequence<I...>) {
    return {std::get<I>(decl.fields).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, size> make_required(std::index_sequence<I...>) {
    return {std::get<I>(decl.fields).required...};
  }

  static constexpr auto readers = make_readers(std::make_index_sequence<size>{});
  static constexpr auto keys = make_keys(std::make_index_sequence<size>{});
  static constexpr auto required = make_required(std::make_index_sequence<size>{});
};

// The type-independent parts of reading a record, out of line.
struct RecordShape {
  std::string_view name;
  std::size_t size;
  const std::string_view* keys;
  const bool* required;
};
using ErasedReadFn = bool (*)(Reader&, const Event&, void* record, std::size_t field);
bool read_record(Reader& reader, const Event& first, const RecordShape& shape, void* record, ErasedReadFn read);

}  // namespace detail

template <Record T>
struct Codec<T> {
  using value_type = T;
  using Info = detail::RecordInfo<T>;

  static bool read(Reader& reader, const Event& first, T& out) {
    static constexpr detail::RecordShape shape{Info::decl.name, Info::size, Info::keys.data(), Info::required.data()};
    return detail::read_record(reader, first, shape, &out,
                               [](Reader& r, const Event& e, void* record, std::size_t i) {
                                 return Info::readers[i](r, e, *static_cast<T*>(record));
                               });
  }

  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::remove_cvref_t<decltype(f)>;
                const auto& member = value.*(f.member);
                if constexpr (is_optional_v<typename F::member_type>) {
                  if (f.omit_absent && !member) return;
                }
                writer.key(f.key);
                F::codec::write(writer, member);
              }(),
              ...);
        },
        Info::decl.fields);
    writer.end_object();
  }

  static void debug(DebugWriter& out, const T& value) {
    out.raw(Info::decl.name);
    out.raw(" { ");
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::remove_cvref_t<decltype(f)>;
                const auto& member = value.*(f.member);
                if (!first) out.raw(", ");
                first = false;
                out.raw(f.key);
                out.raw(": ");
                if (f.is_secret) {
                  if constexpr (is_optional_v<typename F::member_type>) {
                    if (!member) {
                      out.raw("None");
                      return;
                    }
                    out.raw("Some(");
                    out.raw(kSecretMask);
                    out.raw(")");
                  } else {
                    out.raw(kSecretMask);
                  }
                  return;
                }
                debug_with<typename F::codec>(out, member);
              }(),
              ...);
        },
        Info::decl.fields);
    out.raw(" }");
  }
};

// ---- entry points; T is any kind (a record, a list of records, an integer, ...) ----

// Reads the next value from `reader` into `out`. On false the failure is in reader.error() and
// `out` must be thrown away. Leaves the reader just behind the value, so readers compose.
template <class T, class C = Codec<T>>
bool read(Reader& reader, T& out) {
  Event first = reader.next();
  if (!reader.ok()) return false;
  return C::read(reader, first, out);
}

// The same as a value.
template <class T, class C = Codec<T>>
std::expected<T, std::string> read_value(Reader& reader) {
  T out{};
  if (!read<T, C>(reader, out)) return std::unexpected(reader.error());
  return out;
}

// A whole JSON text holding one value; only whitespace may follow it. Messages end with
// " at line L column C".
template <class T, class C = Codec<T>>
std::expected<T, std::string> from_text(std::string_view text, ReadOptions options = {}) {
  TextSource source(text);
  Reader reader(source, options);
  T out{};
  if (!read<T, C>(reader, out) || !reader.expect_end()) return std::unexpected(reader.error());
  return out;
}

// An already parsed value (a command argument, a stored column). Messages carry no position; by
// default a record array that is too long reports "invalid length N, expected fewer elements in
// array".
template <class T, class C = Codec<T>>
std::expected<T, std::string> from_value(const nlohmann::ordered_json& value,
                                         ReadOptions options = {.long_array = LongArray::invalid_length}) {
  ValueSource source(value);
  Reader reader(source, options);
  T out{};
  if (!read<T, C>(reader, out) || !reader.expect_end()) return std::unexpected(reader.error());
  return out;
}

template <class T, class C = Codec<T>>
void write(Writer& writer, const T& value) {
  C::write(writer, value);
}

// Compact JSON text appended to `out`.
template <class T, class C = Codec<T>>
void append_text(std::string& out, const T& value, WriteOptions options = {}) {
  TextWriter writer(out, options);
  C::write(writer, value);
}

template <class T, class C = Codec<T>>
std::string to_text(const T& value, WriteOptions options = {}) {
  std::string out;
  append_text<T, C>(out, value, options);
  return out;
}

template <class T, class C = Codec<T>>
nlohmann::ordered_json to_value(const T& value) {
  ValueWriter writer;
  C::write(writer, value);
  return writer.take();
}

template <class T, class C = Codec<T>>
void debug(DebugWriter& out, const T& value) {
  debug_with<C>(out, value);
}

template <class T, class C = Codec<T>>
std::string debug_string(const T& value) {
  std::string out;
  DebugWriter writer(out);
  debug_with<C>(writer, value);
  return out;
}

}  // namespace utils::json
