// Folder on the WebDAV server.
#include "migration/list.hpp"

namespace migration {

Migration m20241221_000005_alert_base_setup() {
  return {
      .name = "m20241221_000005_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("webdav_path").text())},
      .down = {TableAlter("base_setup").drop_column("webdav_path")},
  };
}

}  // namespace migration
