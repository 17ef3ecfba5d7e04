// Links between shortcut commands and their groups; a command may sit in several.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_shortcut_cmd_group() {
  return {
      .name = "m20220101_000001_create_shortcut_cmd_group",
      .up = {TableCreate("shortcut_cmd_group")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("group_id").text().not_null())
                 .column(Column("shortcut_cmd_id").text().not_null())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("shortcut_cmd_group")},
  };
}

}  // namespace migration
