// Rebuilds base_setup through a temporary table so that sync_key accepts NULL. SQLite keeps the
// CREATE text of the temporary table as base_setup's schema text, so databases in the field carry
// this script's exact bytes: it stays as it is, comment lines and blanks included.
#include "migration/list.hpp"

namespace migration {

namespace {

constexpr const char* kRebuild =
    "\n"
    "            -- 1. 创建临时表\n"
    "            CREATE TABLE temp_base_setup (\n"
    "                id TEXT PRIMARY KEY NOT NULL,\n"
    "                sync_key TEXT,\n"
    "                sync_data_version TEXT\n"
    "            );\n"
    "\n"
    "            -- 2. 复制数据\n"
    "            INSERT INTO temp_base_setup\n"
    "            SELECT id, CAST(sync_key AS TEXT), sync_data_version\n"
    "            FROM base_setup;\n"
    "\n"
    "            -- 3. 删除原表\n"
    "            DROP TABLE base_setup;\n"
    "\n"
    "            -- 4. 重命名临时表\n"
    "            ALTER TABLE temp_base_setup RENAME TO base_setup;\n"
    "            ";

}  // namespace

Migration m20241220_000001_alert_base_setup() {
  return {
      .name = "m20241220_000001_alert_base_setup",
      .up = {Raw{kRebuild}},
      // Back to the first shape. The key is required there, so a NULL key becomes an empty text
      // instead of failing the copy. After the rename SQLite writes the new name quoted, which
      // gives back the original table's schema text.
      .down =
          {
              TableCreate("temp_base_setup")
                  .column(Column("id").text().not_null().primary_key())
                  .column(Column("sync_key").text().not_null())
                  .column(Column("sync_data_version").text()),
              Raw{R"(INSERT INTO "temp_base_setup" SELECT "id", COALESCE("sync_key", ''), "sync_data_version" FROM "base_setup")"},
              TableDrop("base_setup"),
              Raw{R"(ALTER TABLE "temp_base_setup" RENAME TO "base_setup")"},
          },
  };
}

}  // namespace migration
