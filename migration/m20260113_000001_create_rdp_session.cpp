// RDP details of a session: address, account, desktop size and the switches and codes written
// into the Remote Desktop file.
#include "migration/list.hpp"

namespace migration {

Migration m20260113_000001_create_rdp_session() {
  return {
      .name = "m20260113_000001_create_rdp_session",
      .up =
          {TableCreate("rdp_session")
               .if_not_exists()
               .column(Column("id").text().not_null().primary_key())
               .column(Column("session_id").text().not_null())
               .column(Column("ip").text().not_null())
               .column(Column("port").integer().not_null())
               .column(Column("username").text())
               .column(Column("password").text())
               .column(Column("width").integer())
               .column(Column("height").integer())
               .column(
                   Column("fullscreen").boolean().not_null().default_value(Literal::boolean(false)))
               .column(Column("share_drives")
                           .boolean()
                           .not_null()
                           .default_value(Literal::boolean(false)))
               .column(Column("share_com_ports")
                           .boolean()
                           .not_null()
                           .default_value(Literal::boolean(false)))
               .column(Column("share_printers")
                           .boolean()
                           .not_null()
                           .default_value(Literal::boolean(false)))
               .column(Column("share_clipboard")
                           .boolean()
                           .not_null()
                           .default_value(Literal::boolean(true)))
               .column(Column("audio_output_mode")
                           .integer()
                           .not_null()
                           .default_value(Literal::integer(0)))
               .column(Column("microphone_mode")
                           .integer()
                           .not_null()
                           .default_value(Literal::integer(0)))
               .column(Column("keyboard_hook_mode")
                           .integer()
                           .not_null()
                           .default_value(Literal::integer(2)))
               .column(Column("auto_reconnect")
                           .boolean()
                           .not_null()
                           .default_value(Literal::boolean(true)))
               .column(Column("created_at").timestamp().not_null())
               .column(Column("updated_at").timestamp())},
      .down = {TableDrop("rdp_session")},
  };
}

}  // namespace migration
