#pragma once
// `local_shell_session`: the detail row of a local-shell node: the program, its arguments and
// environment (whole JSON values, interpreted by whoever opens the shell), the working directory
// and the elevation switch.
//
// The schema lets `session_id`, `command` and `cwd` hold NULL, but the model requires them, so such
// a row cannot be read. `run_as_admin` is written as INTEGER 0/1 into a column of declared type
// blob, which converts nothing: TEXT '1' stored there by other means does not read.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"

namespace entity::entities::local_shell_session {

struct Model {
  std::string id;
  std::string session_id;
  std::string command;
  std::optional<nlohmann::ordered_json> args;
  std::optional<nlohmann::ordered_json> env;
  std::string cwd;
  bool run_as_admin = false;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("local_shell_session",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id).key("sessionId"),
                        column("command", &Model::command),
                        column("args", &Model::args),
                        column("env", &Model::env),
                        column("cwd", &Model::cwd),
                        column("run_as_admin", &Model::run_as_admin).key("runAsAdmin"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

// Logs the delete and notifies that data changed.
const Form& after_delete(const Form& form);

void serialize_local_shell_session_model(const Model& model, std::string& out);
std::expected<Model, std::string> deserialize_local_shell_session_model(utils::json::Reader& reader);
// The 1-based row of a JSON key, or nullopt for a key to skip.
std::optional<std::size_t> local_shell_model_field_id(std::string_view key);

}  // namespace entity::entities::local_shell_session
