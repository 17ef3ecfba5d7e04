// Despite this migration's name, its index is the one on `session_id`; databases in the field
// record it under this name, so name and index stay crossed.
#include "migration/list.hpp"

namespace migration {

Migration m20240101_000001_create_history_cmd_type_idx() {
  return {
      .name = "m20240101_000001_create_history_cmd_type_idx",
      .up = {IndexCreate("history_cmd_session_id_index").table("history_cmd").column("session_id")},
      .down = {IndexDrop("history_cmd_session_id_index")},
  };
}

}  // namespace migration
