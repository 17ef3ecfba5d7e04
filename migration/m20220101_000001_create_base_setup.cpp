// The synchronisation setup row, first shape: the key is still required here.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_base_setup() {
  return {
      .name = "m20220101_000001_create_base_setup",
      .up = {TableCreate("base_setup")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("sync_key").text().not_null())
                 .column(Column("sync_data_version").text())},
      .down = {TableDrop("base_setup")},
  };
}

}  // namespace migration
