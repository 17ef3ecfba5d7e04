// WebDAV password, stored encrypted.
#include "migration/list.hpp"

namespace migration {

Migration m20241221_000004_alert_base_setup() {
  return {
      .name = "m20241221_000004_alert_base_setup",
      .up = {TableAlter("base_setup").add_column(Column("webdav_password").text())},
      .down = {TableAlter("base_setup").drop_column("webdav_password")},
  };
}

}  // namespace migration
