// Server monitor switch.
#include "migration/list.hpp"

namespace migration {

Migration m20251107_000001_alert_ssh_session() {
  return {
      .name = "m20251107_000001_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("monitor_enabled").boolean())},
      .down = {TableAlter("ssh_session").drop_column("monitor_enabled")},
  };
}

}  // namespace migration
