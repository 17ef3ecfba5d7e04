// Sort position of environment variables; existing rows read 0.
#include "migration/list.hpp"

namespace migration {

Migration m20250317_000001_alert_env() {
  return {
      .name = "m20250317_000001_alert_env",
      .up = {TableAlter("env_var").add_column(
          Column("order").integer().default_value(Literal::integer(0)))},
      .down = {TableAlter("env_var").drop_column("order")},
  };
}

}  // namespace migration
