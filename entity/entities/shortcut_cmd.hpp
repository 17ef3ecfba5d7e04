#pragma once
// `shortcut_cmd`: the user's shortcut commands (a name and a possibly multi-line command text with
// {{name}} placeholders). A command belongs to groups through `shortcut_cmd_group` link rows; the
// has-many relation along which they are read is in relations.hpp.
//
// `order` not set reads back as the schema's default 0, set to absent reads back absent; `args`
// has no default and not set stays NULL.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::shortcut_cmd {

struct Model {
  std::string id;
  std::string name;
  std::optional<std::string> desc;
  std::string cmd;
  std::optional<std::int16_t> order;
  std::optional<nlohmann::ordered_json> args;  // the placeholders, as the UI keeps them
  std::optional<std::string> source_url;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("shortcut_cmd",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("name", &Model::name),
                        column("desc", &Model::desc),
                        column("cmd", &Model::cmd),
                        column("order", &Model::order),
                        column("args", &Model::args),
                        column("source_url", &Model::source_url),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

}  // namespace entity::entities::shortcut_cmd
