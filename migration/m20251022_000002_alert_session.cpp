// Marks a temporary session.
#include "migration/list.hpp"

namespace migration {

Migration m20251022_000002_alert_session() {
  return {
      .name = "m20251022_000002_alert_session",
      .up = {TableAlter("session").add_column(Column("temp").boolean())},
      .down = {TableAlter("session").drop_column("temp")},
  };
}

}  // namespace migration
