#pragma once
// `file_favorites`: remote paths marked as favourites in a session's SFTP panel. `session_id` and
// `path` are required here though the schema allows NULL; (`session_id`, `path`) is not unique.
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::file_favorites {

struct Model {
  std::string id;
  std::string session_id;
  std::string path;
  std::optional<std::string> type;  // "dir", "file", "symlink" or "other" when marked
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("file_favorites",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id),
                        column("path", &Model::path),
                        column("type", &Model::type),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

// Logs the delete and notifies that data changed.
const Form& after_delete(const Form& form);

}  // namespace entity::entities::file_favorites
