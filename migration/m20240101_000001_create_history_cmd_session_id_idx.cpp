// Despite this migration's name, its index is the one on `type`; see the `type_idx` migration.
#include "migration/list.hpp"

namespace migration {

Migration m20240101_000001_create_history_cmd_session_id_idx() {
  return {
      .name = "m20240101_000001_create_history_cmd_session_id_idx",
      .up = {IndexCreate("history_cmd_type_index").table("history_cmd").column("type")},
      .down = {IndexDrop("history_cmd_type_index")},
  };
}

}  // namespace migration
