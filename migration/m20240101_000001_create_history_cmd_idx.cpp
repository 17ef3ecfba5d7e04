// Look-ups of history by command text.
#include "migration/list.hpp"

namespace migration {

Migration m20240101_000001_create_history_cmd_idx() {
  return {
      .name = "m20240101_000001_create_history_cmd_idx",
      .up = {IndexCreate("history_cmd_cmd_index").table("history_cmd").column("cmd")},
      .down = {IndexDrop("history_cmd_cmd_index")},
  };
}

}  // namespace migration
