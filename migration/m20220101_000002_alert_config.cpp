// The selected environment-variable group. The default is the text '1', the id of the built-in
// global group, so rows that never chose one point at it.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000002_alert_config() {
  return {
      .name = "m20220101_000002_alert_config",
      .up = {TableAlter("config").add_column(
          Column("env_id").text().not_null().default_value(Literal::text("1")))},
      .down = {TableAlter("config").drop_column("env_id")},
  };
}

}  // namespace migration
