// The command dictionary that command completion reads.
#include "migration/list.hpp"

namespace migration {

Migration m20250101_000001_create_cmd() {
  return {
      .name = "m20250101_000001_create_cmd",
      .up = {TableCreate("cmd")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("cmd").text().not_null())
                 .column(Column("desc").text())
                 .column(Column("options").json())
                 .column(Column("p_cmd").text())},
      .down = {TableDrop("cmd")},
  };
}

}  // namespace migration
