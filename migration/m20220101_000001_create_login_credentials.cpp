// Saved login credentials that SSH sessions can refer to.
#include "migration/list.hpp"

namespace migration {

Migration m20220101_000001_create_login_credentials() {
  return {
      .name = "m20220101_000001_create_login_credentials",
      .up = {TableCreate("login_credentials")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("pwd").text())
                 .column(Column("name").text())
                 .column(Column("auth_type").integer())
                 .column(Column("username").text())
                 .column(Column("private_key").text())
                 .column(Column("need_input_passphrase").boolean())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("login_credentials")},
  };
}

}  // namespace migration
