// Environment variables, grouped by `group_id`.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_env_var() {
  return {
      .name = "m20220101_000001_create_env_var",
      .up = {TableCreate("env_var")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("var_name").text().not_null())
                 .column(Column("init_value").text())
                 .column(Column("group_id").text())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("env_var")},
  };
}

}  // namespace migration
