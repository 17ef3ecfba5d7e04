// One row per node of the session tree; each kind keeps its details in a table of its own.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_session() {
  return {
      .name = "m20220101_000001_create_session",
      .up = {TableCreate("session")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("session_name").text().not_null())
                 .column(Column("type").integer().not_null())
                 .column(Column("group_id").text().not_null())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("session")},
  };
}

}  // namespace migration
