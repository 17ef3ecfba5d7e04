// Synchronisation type code.
#include "migration/list.hpp"

namespace migration {

Migration m20241221_000002_alert_base_setup() {
  return {
      .name = "m20241221_000002_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("sync_type").integer())},
      .down = {TableAlter("base_setup").drop_column("sync_type")},
  };
}

}  // namespace migration
