#pragma once
// `shortcut_cmd_group`: link rows, each saying that one shortcut command belongs to one group.
// The link belongs to `shortcut_cmd`; the group is matched by value only (no relation to `group`).
#include <optional>
#include <string>

#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entity.hpp"

namespace entity::entities::shortcut_cmd_group {

struct Model {
  std::string id;
  std::string group_id;
  std::string shortcut_cmd_id;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("shortcut_cmd_group",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("group_id", &Model::group_id),
                        column("shortcut_cmd_id", &Model::shortcut_cmd_id),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_shortcut_cmd = belongs_to(&Model::shortcut_cmd_id, &shortcut_cmd::Model::id);

}  // namespace entity::entities::shortcut_cmd_group
