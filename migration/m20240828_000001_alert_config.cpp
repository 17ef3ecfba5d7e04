// Highlight rules of the terminal.
#include "migration/list.hpp"

namespace migration {

Migration m20240828_000001_alert_config() {
  return {
      .name = "m20240828_000001_alert_config",
      .up = {TableAlter("config").add_column(Column("highlight").json())},
      .down = {TableAlter("config").drop_column("highlight")},
  };
}

}  // namespace migration
