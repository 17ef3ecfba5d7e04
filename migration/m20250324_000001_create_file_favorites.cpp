// Remote paths the user marks as favourites, per session.
#include "migration/list.hpp"

namespace migration {

Migration m20250324_000001_create_file_favorites() {
  return {
      .name = "m20250324_000001_create_file_favorites",
      .up = {TableCreate("file_favorites")
                 .if_not_exists()
                 .column(Column("id").text().not_null().primary_key())
                 .column(Column("path").text())
                 .column(Column("type").text())
                 .column(Column("session_id").text())
                 .column(Column("created_at").timestamp().not_null())
                 .column(Column("updated_at").timestamp())},
      .down = {TableDrop("file_favorites")},
  };
}

}  // namespace migration
