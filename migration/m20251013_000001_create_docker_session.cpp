// Docker-host details of a session: the engine endpoint and how it is reached.
#include "migration/list.hpp"

namespace migration {

Migration m20251013_000001_create_docker_session() {
  return {
      .name = "m20251013_000001_create_docker_session",
      .up = {TableCreate("docker_session")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("proxy_type").integer().not_null())
                 .column(Column("session_id").text().not_null())
                 .column(Column("ip").text().not_null())
                 .column(Column("port").integer().not_null())
                 .column(Column("http_proxy_host").text())
                 .column(Column("http_proxy_port").integer())
                 .column(Column("socket_proxy_host").text())
                 .column(Column("jump_host_id").text())
                 .column(Column("socket_proxy_port").integer())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("docker_session")},
  };
}

}  // namespace migration
