// Proxy password of SSH sessions, stored encrypted.
#include "migration/list.hpp"

namespace migration {

Migration m20251226_000001_alert_ssh_session() {
  return {
      .name = "m20251226_000001_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("proxy_pwd").text())},
      .down = {TableAlter("ssh_session").drop_column("proxy_pwd")},
  };
}

}  // namespace migration
