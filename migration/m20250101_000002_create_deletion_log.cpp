// One row per deleted record, for synchronisation to replay the deletion elsewhere.
#include "migration/list.hpp"

namespace migration {

Migration m20250101_000002_create_deletion_log() {
  return {
      .name = "m20250101_000002_create_deletion_log",
      .up = {TableCreate("deletion_log")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("entity_type").text().not_null())
                 .column(Column("entity_id").text().not_null())
                 .column(Column("deleted_at").timestamp().not_null())},
      .down = {TableDrop("deletion_log")},
  };
}

}  // namespace migration
