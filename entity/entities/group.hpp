#pragma once
// `group`: named groups of the session tree, of shortcut commands and of environment variables,
// told apart by `type` (module::GroupType). Ids may be the UI's own ("1"), so never assume a UUID;
// `name` is not unique.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::group {

struct Model {
  std::string id;
  std::string name;
  std::int16_t type = 0;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("group",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("name", &Model::name),
                        column("type", &Model::type),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

// Logs the save and notifies that data changed.
Model after_save(Model model, bool insert);

void serialize_group_model(const Model& model, std::string& out);
std::expected<Model, std::string> deserialize_group_model(utils::json::Reader& reader);

}  // namespace entity::entities::group
