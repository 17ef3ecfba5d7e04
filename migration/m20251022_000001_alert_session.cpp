// Icon of a session.
#include "migration/list.hpp"

namespace migration {

Migration m20251022_000001_alert_session() {
  return {
      .name = "m20251022_000001_alert_session",
      .up = {TableAlter("session").add_column(Column("icon").text())},
      .down = {TableAlter("session").drop_column("icon")},
  };
}

}  // namespace migration
