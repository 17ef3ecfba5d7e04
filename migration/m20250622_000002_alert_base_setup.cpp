// Local synchronisation folder.
#include "migration/list.hpp"

namespace migration {

Migration m20250622_000002_alert_base_setup() {
  return {
      .name = "m20250622_000002_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("local_sync_path").text())},
      .down = {TableAlter("base_setup").drop_column("local_sync_path")},
  };
}

}  // namespace migration
