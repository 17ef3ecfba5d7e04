#pragma once
// `history_cmd`: the commands run in a session's terminals. The key is an integer the database
// assigns (AUTOINCREMENT, so ids are never reused); inserts leave it out. `type` and `session_id`
// are required here though the schema allows NULL. No JSON form.
#include <cstdint>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::history_cmd {

struct Model {
  std::int32_t id = 0;
  std::string cmd;
  std::string type;  // "1" typed in a terminal, "0" imported from the remote history
  std::string session_id;
  std::int32_t index = 0;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("history_cmd",
                        KeyKind::AutoIncrement,
                        JsonForm::None,
                        column("id", &Model::id),
                        column("cmd", &Model::cmd),
                        column("type", &Model::type),
                        column("session_id", &Model::session_id),
                        column("index", &Model::index));
  }
};

using Form = EditableForm<Model>;

}  // namespace entity::entities::history_cmd
