#pragma once
// Value kinds of table fields: which C++ member types a model may hold, how each is named, and
// the column type the model declares for it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/time/datetime.hpp"

namespace entity {

enum class Kind : std::uint8_t {
  Text,
  U8,
  I16,
  U16,
  I32,
  U32,
  Bool,
  Json,
  Timestamp,
};

// The column types a model declares (for the description of the table; the schema itself comes
// from the migrations).
enum class ColumnType : std::uint8_t {
  String,
  TinyUnsigned,
  SmallInteger,
  SmallUnsigned,
  Integer,
  Unsigned,
  Boolean,
  Json,
  TimestampWithTimeZone,
};

struct ColumnDef {
  ColumnType type;
  bool nullable;
  bool unique = false;
  bool indexed = false;
  bool auto_increment = false;
  bool operator==(const ColumnDef&) const = default;
};

std::string_view kind_name(Kind kind);

namespace detail {

template <class T>
struct KindOf;
template <>
struct KindOf<std::string> : std::integral_constant<Kind, Kind::Text> {};
template <>
struct KindOf<std::uint8_t> : std::integral_constant<Kind, Kind::U8> {};
template <>
struct KindOf<std::int16_t> : std::integral_constant<Kind, Kind::I16> {};
template <>
struct KindOf<std::uint16_t> : std::integral_constant<Kind, Kind::U16> {};
template <>
struct KindOf<std::int32_t> : std::integral_constant<Kind, Kind::I32> {};
template <>
struct KindOf<std::uint32_t> : std::integral_constant<Kind, Kind::U32> {};
template <>
struct KindOf<bool> : std::integral_constant<Kind, Kind::Bool> {};
template <>
struct KindOf<nlohmann::ordered_json> : std::integral_constant<Kind, Kind::Json> {};
template <>
struct KindOf<utils::DateTime> : std::integral_constant<Kind, Kind::Timestamp> {};

template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

}  // namespace detail

// A member type a model may hold: one of the kinds, or std::optional of one.
template <class T>
concept FieldType = requires {
  detail::KindOf<typename detail::Unwrap<T>::type>::value;
};

template <FieldType T>
using base_type_t = typename detail::Unwrap<T>::type;

template <FieldType T>
inline constexpr bool is_optional_field_v = detail::Unwrap<T>::optional;

template <FieldType T>
inline constexpr Kind kind_of_v = detail::KindOf<base_type_t<T>>::value;

constexpr ColumnType column_type_of(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return ColumnType::String;
    case Kind::U8:
      return ColumnType::TinyUnsigned;
    case Kind::I16:
      return ColumnType::SmallInteger;
    case Kind::U16:
      return ColumnType::SmallUnsigned;
    case Kind::I32:
      return ColumnType::Integer;
    case Kind::U32:
      return ColumnType::Unsigned;
    case Kind::Bool:
      return ColumnType::Boolean;
    case Kind::Json:
      return ColumnType::Json;
    case Kind::Timestamp:
      return ColumnType::TimestampWithTimeZone;
  }
  return ColumnType::String;
}

}  // namespace entity
