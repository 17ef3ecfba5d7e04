#pragma once
// The one declaration of a table: its name, its key kind, whether it has a JSON form, and per
// field (in declaration order) the member, the column name, the JSON key and the secret flag.
//
//   struct Model {
//     std::string id;
//     std::string name;
//     std::optional<utils::DateTime> updated_at;
//     bool operator==(const Model&) const = default;
//     static constexpr auto entity_table() {
//       return entity::table<Model>("group", entity::KeyKind::Text, entity::JsonForm::ReadWrite,
//                                   entity::column("id", &Model::id),
//                                   entity::column("name", &Model::name),
//                                   entity::column("updated_at", &Model::updated_at));
//     }
//   };
//
// That list drives the column list, the row reader, the editable form, every statement, the JSON
// form and the debug form. Nothing turns a text back into a column: code names a column only by
// its member pointer, so no identifier ever comes from input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "entity/frame/kinds.hpp"

namespace entity {

enum class KeyKind : std::uint8_t {
  Text,           // the creating service gives the id
  AutoIncrement,  // the database assigns it; inserts leave it out
};

enum class JsonForm : std::uint8_t {
  None,
  WriteOnly,
  ReadWrite,
};

template <class M, FieldType T>
struct Column {
  using model_type = M;
  using member_type = T;

  std::string_view name;
  T M::*member;
  std::string_view json_key;
  bool is_secret = false;

  // The JSON key where it differs from the column name.
  constexpr Column key(std::string_view json) const {
    Column copy = *this;
    copy.json_key = json;
    return copy;
  }
  // Masked in debug forms and log lines.
  constexpr Column secret() const {
    Column copy = *this;
    copy.is_secret = true;
    return copy;
  }
};

template <class M, FieldType T>
constexpr Column<M, T> column(std::string_view name, T M::*member) {
  return {name, member, name};
}

template <class M, class... Columns>
struct TableDecl {
  std::string_view name;
  KeyKind key_kind;
  JsonForm json_form;
  std::tuple<Columns...> columns;
};

template <class M, class... Columns>
requires(std::is_same_v<typename Columns::model_type, M>&&...) constexpr TableDecl<M, Columns...> table(
    std::string_view name, KeyKind key_kind, JsonForm json_form, Columns... columns) {
  return {name, key_kind, json_form, std::tuple<Columns...>{columns...}};
}

template <class M>
concept Model = requires {
  M::entity_table();
};

namespace detail {

struct AnyValue {
  template <class U>
  operator U() const;
};

// T is an aggregate of exactly these member types in this order: one more initialiser is refused.
template <class T, class... Ms>
concept exact_fields = requires {
  T{std::declval<Ms>()...};
}
&&!requires { T{std::declval<Ms>()..., AnyValue{}}; };

template <class M, class Tuple>
struct ExactFields;
template <class M, class... Columns>
struct ExactFields<M, std::tuple<Columns...>> {
  static constexpr bool value = exact_fields<M, typename Columns::member_type...>;
};

template <class A, class B>
constexpr bool same_member(const A& a, const B& b) {
  if constexpr (std::is_same_v<typename A::member_type, typename B::member_type>)
    return a.member == b.member;
  else
    return false;
}

template <class Tuple, std::size_t... I>
constexpr bool all_distinct(const Tuple& columns, std::index_sequence<I...>) {
  bool ok = true;
  auto check = [&](const auto& a, std::size_t ia) {
    auto against = [&](const auto& b, std::size_t ib) {
      if (ia < ib && (same_member(a, b) || a.name == b.name || a.json_key == b.json_key)) ok = false;
    };
    (against(std::get<I>(columns), I), ...);
  };
  (check(std::get<I>(columns), I), ...);
  return ok;
}

}  // namespace detail

// Everything the frame knows about a model, computed once from its declaration.
template <Model M>
struct Info {
  static constexpr auto decl = M::entity_table();
  using Columns = std::remove_cvref_t<decltype(decl.columns)>;
  static constexpr std::size_t size = std::tuple_size_v<Columns>;

  template <std::size_t I>
  using column_t = std::tuple_element_t<I, Columns>;
  template <std::size_t I>
  using member_t = typename column_t<I>::member_type;

  static constexpr std::string_view table = decl.name;
  static constexpr KeyKind key_kind = decl.key_kind;
  static constexpr JsonForm json_form = decl.json_form;
  static constexpr bool auto_increment = key_kind == KeyKind::AutoIncrement;
  using key_type = base_type_t<member_t<0>>;

  template <std::size_t I>
  static constexpr const column_t<I>& column() {
    return std::get<I>(decl.columns);
  }

 private:
  template <std::size_t... I>
  static constexpr auto names_of(std::index_sequence<I...>) {
    return std::array<std::string_view, size>{std::get<I>(decl.columns).name...};
  }
  template <std::size_t... I>
  static constexpr auto kinds_of(std::index_sequence<I...>) {
    return std::array<Kind, size>{kind_of_v<member_t<I>>...};
  }
  template <std::size_t... I>
  static constexpr auto optional_of(std::index_sequence<I...>) {
    return std::array<bool, size>{is_optional_field_v<member_t<I>>...};
  }
  template <std::size_t... I>
  static constexpr auto secret_of(std::index_sequence<I...>) {
    return std::array<bool, size>{std::get<I>(decl.columns).is_secret...};
  }

 public:
  static constexpr auto names = names_of(std::make_index_sequence<size>{});
  static constexpr auto kinds = kinds_of(std::make_index_sequence<size>{});
  static constexpr auto optional = optional_of(std::make_index_sequence<size>{});
  static constexpr auto secret = secret_of(std::make_index_sequence<size>{});

  static_assert(size > 0 && size <= 64, "a table has between 1 and 64 fields");
  static_assert(detail::ExactFields<M, Columns>::value,
                "the declaration must list every field of Model, in the struct's order");
  static_assert(detail::all_distinct(decl.columns, std::make_index_sequence<size>{}),
                "every field, column name and JSON key is declared once");
  static_assert(names[0] == "id" && !optional[0], "the key is the required first field `id`");
  static_assert(!auto_increment || std::is_same_v<key_type, std::int32_t>, "an auto-increment key is a 32-bit integer");

  // Calls f(std::integral_constant<size_t, I>{}, column) for every field in declaration order.
  template <class F>
  static constexpr void for_each(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (f(std::integral_constant<std::size_t, I>{}, std::get<I>(decl.columns)), ...);
    }
    (std::make_index_sequence<size>{});
  }

  // The declaration index of a member. Every member of M is declared (checked above), so this
  // always finds one.
  template <FieldType T>
  static constexpr std::size_t index_of(T M::*member) {
    std::size_t found = size;
    for_each([&](auto index, const auto& column) {
      using C = std::remove_cvref_t<decltype(column)>;
      if constexpr (std::is_same_v<typename C::member_type, T>) {
        if (column.member == member) found = index;
      }
    });
    return found;
  }

  static constexpr ColumnDef column_def(std::size_t index) {
    return ColumnDef{column_type_of(kinds[index]), optional[index], false, false, index == 0 && auto_increment};
  }
};

// The column definition of a member, as the model declares it.
template <Model M, FieldType T>
constexpr ColumnDef column_def(T M::*member) {
  return Info<M>::column_def(Info<M>::index_of(member));
}

template <Model M, FieldType T>
constexpr std::string_view column_name(T M::*member) {
  return Info<M>::names[Info<M>::index_of(member)];
}

template <Model M>
constexpr std::string_view table_name() {
  return Info<M>::table;
}

}  // namespace entity
