// The settings row: each settings section is a JSON text.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_config() {
  return {
      .name = "m20220101_000001_create_config",
      .up = {TableCreate("config")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("terminal").json().not_null())
                 .column(Column("app").json().not_null())
                 .column(Column("hotkeys").json().not_null())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("config")},
  };
}

}  // namespace migration
