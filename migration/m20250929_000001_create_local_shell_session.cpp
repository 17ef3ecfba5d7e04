// Local shell details of a session. `run_as_admin` is a blob column: SQLite keeps whatever is
// written (a 0/1 flag stays an integer).
#include "migration/list.hpp"

namespace migration {

Migration m20250929_000001_create_local_shell_session() {
  return {
      .name = "m20250929_000001_create_local_shell_session",
      .up = {TableCreate("local_shell_session")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("args").text())
                 .column(Column("env").text())
                 .column(Column("run_as_admin").bytes())
                 .column(Column("cwd").text())
                 .column(Column("command").text())
                 .column(Column("session_id").text())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("local_shell_session")},
  };
}

}  // namespace migration
