// Proxy user name of SSH sessions.
#include "migration/list.hpp"

namespace migration {

Migration m20251226_000002_alert_ssh_session() {
  return {
      .name = "m20251226_000002_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("proxy_username").text())},
      .down = {TableAlter("ssh_session").drop_column("proxy_username")},
  };
}

}  // namespace migration
