// Telnet details of a session.
#include "migration/list.hpp"

namespace migration {

Migration m20251112_000001_create_telnet_session() {
  return {
      .name = "m20251112_000001_create_telnet_session",
      .up = {TableCreate("telnet_session")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("session_id").text().not_null())
                 .column(Column("ip").text().not_null())
                 .column(Column("port").integer().not_null())
                 .column(Column("connect_timeout").integer())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("telnet_session")},
  };
}

}  // namespace migration
