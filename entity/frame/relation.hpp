#pragma once
// Relations between tables: what joined selects go along. The actions are part of the description
// only; what the database itself does on a delete comes from the foreign keys of the schema.
#include <cstdint>
#include <optional>
#include <string_view>

#include "entity/frame/table.hpp"

namespace entity {

enum class RelationKind : std::uint8_t {
  BelongsTo,  // a column of this table names the key of the other
  HasMany,    // the reverse of the other table's belongs-to
};

enum class Action : std::uint8_t {
  Cascade,
  SetNull,
  Restrict,
  NoAction,
  SetDefault,
};

// A relation as a description: both sides' tables and columns, owner and actions.
struct RelationDef {
  RelationKind kind;
  std::string_view from_table;
  std::string_view from_column;
  std::string_view to_table;
  std::string_view to_column;
  bool owner;
  std::optional<Action> on_delete;
  std::optional<Action> on_update;
  bool operator==(const RelationDef&) const = default;
};

// From is the side that defines the relation, To the other table. Joined on
// "From"."from_column" = "To"."to_column".
template <Model From, Model To>
struct Relation {
  using from_model = From;
  using to_model = To;

  RelationKind kind;
  std::string_view from_column;
  std::string_view to_column;
  bool owner;
  std::optional<Action> on_delete;
  std::optional<Action> on_update;

  constexpr RelationDef def() const {
    return RelationDef{kind, Info<From>::table, from_column, Info<To>::table, to_column, owner, on_delete, on_update};
  }

  // The has-many relation that reverses this belongs-to, with the other table as owner.
  constexpr Relation<To, From> reversed(std::optional<Action> delete_action = std::nullopt,
                                        std::optional<Action> update_action = std::nullopt) const {
    return Relation<To, From>{RelationKind::HasMany, to_column, from_column, true, delete_action, update_action};
  }
};

// From belongs to To: from `member` of From to the key of To.
template <Model From, Model To, FieldType A, FieldType B>
constexpr Relation<From, To> belongs_to(A From::*member, B To::*key) {
  return Relation<From, To>{
      RelationKind::BelongsTo, column_name(member), column_name(key), false, std::nullopt, std::nullopt};
}

}  // namespace entity
