// Shell initialisation switch.
#include "migration/list.hpp"

namespace migration {

Migration m20251107_000002_alert_ssh_session() {
  return {
      .name = "m20251107_000002_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("init_shell_enabled").boolean())},
      .down = {TableAlter("ssh_session").drop_column("init_shell_enabled")},
  };
}

}  // namespace migration
