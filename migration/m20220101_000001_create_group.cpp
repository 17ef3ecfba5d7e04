// Named groups of sessions, shortcut commands and environment variables, told apart by `type`.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_group() {
  return {
      .name = "m20220101_000001_create_group",
      .up = {TableCreate("group")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("name").text().not_null())
                 .column(Column("type").integer().not_null())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("group")},
  };
}

}  // namespace migration
