#pragma once
// The generic value of a field: a value tagged with its kind, where an absent optional field is
// the null of its kind. Slots of an editable form, record fields and the values of conditions are
// generic values; hot paths read and bind the record's own fields instead.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "entity/frame/kinds.hpp"
#include "utils/error.hpp"
#include "utils/time/datetime.hpp"

namespace entity {

class Value {
 public:
  // Integers of every width are held as int64; the kind says which width they came from.
  using Data = std::variant<std::monostate, std::string, std::int64_t, bool, nlohmann::ordered_json, utils::DateTime>;

  static Value null(Kind kind) { return Value(kind, std::monostate{}); }

  // The value of a member; an empty optional gives the null of its kind.
  template <class T>
  requires FieldType<std::remove_cvref_t<T>>
  static Value of(T&& value) {
    using U = std::remove_cvref_t<T>;
    constexpr Kind kind = kind_of_v<U>;
    if constexpr (is_optional_field_v<U>) {
      if (!value) return null(kind);
      return of(std::forward<T>(value).value());
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, bool> ||
                         std::is_same_v<U, nlohmann::ordered_json> || std::is_same_v<U, utils::DateTime>) {
      return Value(kind, Data(std::in_place_type<U>, std::forward<T>(value)));
    } else {
      return Value(kind, Data(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value)));
    }
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(data_); }
  const Data& data() const noexcept { return data_; }

  // The value as a member type of its kind: an optional type gives nullopt for the null, a
  // required type throws utils::Error for it, as for a kind that does not match.
  template <FieldType T>
  T get() const {
    if (kind_ != kind_of_v<T>) throw utils::Error("generic value of another kind");
    if constexpr (is_optional_field_v<T>) {
      if (is_null()) return std::nullopt;
      return get<base_type_t<T>>();
    } else {
      if (is_null()) throw utils::Error("generic value is null");
      if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                    std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, utils::DateTime>) {
        return std::get<T>(data_);
      } else {
        return static_cast<T>(std::get<std::int64_t>(data_));
      }
    }
  }

  bool operator==(const Value&) const = default;

 private:
  Value(Kind kind, Data data) : kind_(kind), data_(std::move(data)) {}

  Kind kind_;
  Data data_;
};

}  // namespace entity
