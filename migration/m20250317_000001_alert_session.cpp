// Sort position of sessions; existing rows read 0.
#include "migration/list.hpp"

namespace migration {

Migration m20250317_000001_alert_session() {
  return {
      .name = "m20250317_000001_alert_session",
      .up = {TableAlter("session").add_column(
          Column("order").integer().default_value(Literal::integer(0)))},
      .down = {TableAlter("session").drop_column("order")},
  };
}

}  // namespace migration
