// Command history. The integer AUTOINCREMENT key means ids of deleted rows are never reused.
#include "migration/list.hpp"

namespace migration {

Migration m20240101_000001_create_history_cmd() {
  return {
      .name = "m20240101_000001_create_history_cmd",
      .up = {TableCreate("history_cmd")
                 .if_not_exists()
                 .column(Column("id").integer().not_null().primary_key().auto_increment())
                 .column(Column("cmd").text().not_null())
                 .column(Column("type").text())
                 .column(Column("session_id").text())
                 .column(Column("index").integer().not_null())},
      .down = {TableDrop("history_cmd")},
  };
}

}  // namespace migration
