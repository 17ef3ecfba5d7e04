// The interactive switch of SSH sessions.
#include "migration/list.hpp"

namespace migration {

Migration m202407025_000001_alert_ssh_session() {
  return {
      .name = "m202407025_000001_alert_ssh_session",
      .up = {TableAlter("ssh_session").add_column(Column("interactive").boolean())},
      .down = {TableAlter("ssh_session").drop_column("interactive")},
  };
}

}  // namespace migration
