// The interactive switch of saved credentials.
#include "migration/list.hpp"

namespace migration {

Migration m202407030_000001_alert_login_credentials() {
  return {
      .name = "m202407030_000001_alert_login_credentials",
      .up = {TableAlter("login_credentials").add_column(Column("interactive").boolean())},
      .down = {TableAlter("login_credentials").drop_column("interactive")},
  };
}

}  // namespace migration
