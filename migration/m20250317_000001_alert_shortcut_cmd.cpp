// Sort position of shortcut commands; existing rows read 0.
#include "migration/list.hpp"

namespace migration {

Migration m20250317_000001_alert_shortcut_cmd() {
  return {
      .name = "m20250317_000001_alert_shortcut_cmd",
      .up = {TableAlter("shortcut_cmd")
                 .add_column(Column("order").integer().default_value(Literal::integer(0)))},
      .down = {TableAlter("shortcut_cmd").drop_column("order")},
  };
}

}  // namespace migration
