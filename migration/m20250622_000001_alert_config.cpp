// The synchronisation settings section. It stands after both `base_setup`
// migrations of the same date although its name sorts between them.
#include "migration/list.hpp"

namespace migration {

Migration m20250622_000001_alert_config() {
  return {
      .name = "m20250622_000001_alert_config",
      .up = {TableAlter("config").add_column(Column("sync_settings").json())},
      .down = {TableAlter("config").drop_column("sync_settings")},
  };
}

}  // namespace migration
