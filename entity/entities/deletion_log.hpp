#pragma once
// `deletion_log`: one tombstone per deleted record (its table name and id, and when), so that
// synchronisation carries deletions to other installations. Nothing makes (`entity_type`,
// `entity_id`) unique.
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::deletion_log {

struct Model {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  utils::DateTime deleted_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("deletion_log",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("entity_type", &Model::entity_type),
                        column("entity_id", &Model::entity_id),
                        column("deleted_at", &Model::deleted_at));
  }
};

using Form = EditableForm<Model>;

// Logs the save and notifies that data changed.
Model after_save(Model model, bool insert);

}  // namespace entity::entities::deletion_log
