// Modification time of the synchronised data, as text.
#include "migration/list.hpp"

namespace migration {

Migration m20250622_000001_alert_base_setup() {
  return {
      .name = "m20250622_000001_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("last_modified_time").text())},
      .down = {TableAlter("base_setup").drop_column("last_modified_time")},
  };
}

}  // namespace migration
