// SSH details of a session: target, login, proxy or jump host, terminal and keep-alive settings.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_ssh_session() {
  return {
      .name = "m20220101_000001_create_ssh_session",
      .up = {TableCreate("ssh_session")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("proxy_type").integer().not_null())
                 .column(Column("tty_type").text().not_null())
                 .column(Column("session_id").text().not_null())
                 .column(Column("ip").text().not_null())
                 .column(Column("port").integer().not_null())
                 .column(Column("username").text())
                 .column(Column("pwd").text())
                 .column(Column("private_key_files").text())
                 .column(Column("passphrase").text())
                 .column(Column("http_proxy_host").text())
                 .column(Column("http_proxy_port").integer())
                 .column(Column("socket_proxy_host").text())
                 .column(Column("socket_proxy_port").integer())
                 .column(Column("forwards").json())
                 .column(Column("x11").boolean())
                 .column(Column("agent_forward").boolean())
                 .column(Column("inactivity_timeout").integer())
                 .column(Column("keepalive_interval").integer())
                 .column(Column("keepalive_max").integer())
                 .column(Column("auth_type").integer())
                 .column(Column("private_key").text())
                 .column(Column("need_input_passphrase").boolean())
                 .column(Column("jump_host_id").text())
                 .column(Column("login_shell").text())
                 .column(Column("login_credentials_id").text())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("ssh_session")},
  };
}

}  // namespace migration
