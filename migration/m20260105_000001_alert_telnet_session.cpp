// Proxy columns of Telnet sessions. `proxy_type` defaults to 0 (direct), so existing sessions
// stay direct; the other seven state NULL explicitly, which SQLite keeps in the table's text.
#include "migration/list.hpp"

namespace migration {

Migration m20260105_000001_alert_telnet_session() {
  return {
      .name = "m20260105_000001_alert_telnet_session",
      .up =
          {
              TableAlter("telnet_session")
                  .add_column(
                      Column("proxy_type").integer().not_null().default_value(Literal::integer(0))),
              TableAlter("telnet_session").add_column(Column("http_proxy_host").text().null()),
              TableAlter("telnet_session").add_column(Column("jump_host_id").text().null()),
              TableAlter("telnet_session").add_column(Column("http_proxy_port").integer().null()),
              TableAlter("telnet_session").add_column(Column("socket_proxy_host").text().null()),
              TableAlter("telnet_session").add_column(Column("socket_proxy_port").integer().null()),
              TableAlter("telnet_session").add_column(Column("proxy_username").text().null()),
              TableAlter("telnet_session").add_column(Column("proxy_pwd").text().null()),
          },
      .down =
          {
              TableAlter("telnet_session").drop_column("proxy_type"),
              TableAlter("telnet_session").drop_column("http_proxy_host"),
              TableAlter("telnet_session").drop_column("jump_host_id"),
              TableAlter("telnet_session").drop_column("http_proxy_port"),
              TableAlter("telnet_session").drop_column("socket_proxy_host"),
              TableAlter("telnet_session").drop_column("socket_proxy_port"),
              TableAlter("telnet_session").drop_column("proxy_username"),
              TableAlter("telnet_session").drop_column("proxy_pwd"),
          },
  };
}

}  // namespace migration
