// Port forwards of SSH sessions. The only detail table tied to `session` by a foreign key, so
// deleting or re-keying a session carries through to its forwards.
#include "migration/list.hpp"

namespace migration {

Migration m20250101_000004_create_port_forwarding() {
  return {
      .name = "m20250101_000004_create_port_forwarding",
      .up = {TableCreate("port_forwarding")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("session_id").text().not_null())
                 .column(Column("forward_type").small_integer().not_null())
                 .column(Column("status").small_integer().not_null())
                 .column(Column("port").integer())
                 .column(Column("host").text())
                 .column(Column("target_host").text())
                 .column(Column("target_port").integer())
                 .column(Column("description").text())
                 .column(Column("created_at")
                             .timestamp_with_time_zone()
                             .not_null()
                             .default_value(Literal::current_timestamp()))
                 .column(Column("updated_at")
                             .timestamp_with_time_zone()
                             .default_value(Literal::current_timestamp()))
                 .foreign_key(ForeignKey()  // fk_port_forwarding_session_id
                                  .from("session_id")
                                  .to("session", "id")
                                  .on_delete(ForeignKeyAction::Cascade)
                                  .on_update(ForeignKeyAction::Cascade))},
      .down = {TableDrop("port_forwarding")},
  };
}

}  // namespace migration
