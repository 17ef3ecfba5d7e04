// Address of the WebDAV server.
#include "migration/list.hpp"

namespace migration {

Migration m20241221_000001_alert_base_setup() {
  return {
      .name = "m20241221_000001_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("webdav_endpoint").text())},
      .down = {TableAlter("base_setup").drop_column("webdav_endpoint")},
  };
}

}  // namespace migration
