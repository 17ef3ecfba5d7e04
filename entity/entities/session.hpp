#pragma once
// `session`: the nodes of the session tree. The connection details of a node live in the detail
// table of its kind, whose row points back by `session_id`; see relations.hpp for the relations
// that join them.
//
// `group_id` is optional here but NOT NULL in the schema, so a node saved without a group is
// refused by the database. `order` not set reads back as the schema's default 0; `icon` and
// `temp` not set read back absent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "entity/entities/group.hpp"
#include "entity/entity.hpp"

namespace entity::entities::session {

struct Model {
  std::string id;
  std::optional<std::string> group_id;
  std::string session_name;
  std::int16_t type = 0;  // module::SessionType code, stored as given
  std::optional<std::string> icon;
  std::optional<std::int16_t> order;
  std::optional<bool> temp;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("session",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("group_id", &Model::group_id),
                        column("session_name", &Model::session_name),
                        column("type", &Model::type),
                        column("icon", &Model::icon),
                        column("order", &Model::order),
                        column("temp", &Model::temp),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

// The node's group.
inline constexpr auto belongs_to_group = belongs_to(&Model::group_id, &group::Model::id);

void serialize_session_model(const Model& model, std::string& out);
std::expected<Model, std::string> deserialize_session_model(utils::json::Reader& reader);

}  // namespace entity::entities::session
