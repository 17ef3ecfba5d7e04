// The command-prompt settings section.
#include "migration/list.hpp"

namespace migration {

Migration m20240906_000001_alert_config() {
  return {
      .name = "m20240906_000001_alert_config",
      .up = {TableAlter("config").add_column(Column("command_prompt").json())},
      .down = {TableAlter("config").drop_column("command_prompt")},
  };
}

}  // namespace migration
