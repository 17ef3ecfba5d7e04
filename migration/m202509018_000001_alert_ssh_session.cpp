// Connection reuse switch.
#include "migration/list.hpp"

namespace migration {

Migration m202509018_000001_alert_ssh_session() {
  return {
      .name = "m202509018_000001_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("reuse_session").boolean())},
      .down = {TableAlter("ssh_session").drop_column("reuse_session")},
  };
}

}  // namespace migration
