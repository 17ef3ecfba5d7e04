#pragma once
// `env_var`: the user's environment variables, each filed under an environment group (a `group`
// row of type Env). `group_id` is required here though the schema allows NULL, so one such row
// fails every list that holds it. JSON keys: `varName` and `initValue`, the rest as the columns.
#include <cstdint>
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::env_var {

struct Model {
  std::string id;
  std::string group_id;
  std::optional<std::int16_t> order;
  std::string var_name;
  std::optional<std::string> init_value;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("env_var",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("group_id", &Model::group_id),
                        column("order", &Model::order),
                        column("var_name", &Model::var_name).key("varName"),
                        column("init_value", &Model::init_value).key("initValue"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

// Logs the save and notifies that data changed.
Model after_save(Model model, bool insert);

}  // namespace entity::entities::env_var
