// Shortcut commands the user keeps.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_shortcut_cmd() {
  return {
      .name = "m20220101_000001_create_shortcut_cmd",
      .up = {TableCreate("shortcut_cmd")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("name").text().not_null())
                 .column(Column("args").json())
                 .column(Column("cmd").text().not_null())
                 .column(Column("desc").text())
                 .column(Column("source_url").text())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("shortcut_cmd")},
  };
}

}  // namespace migration
