#pragma once
// Brings a database to the schema of the migration list. Every applied migration is recorded by
// name in seaql_migrations; a migration whose name is recorded never runs again. Each migration
// commits together with its record, so one that fails half way leaves nothing behind and runs
// again, whole, at the next start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "migration/migration.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace migration {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

// The runner's log records go here, never to "app", so they stay out of the daily file.
inline constexpr std::string_view kLogTarget = "Norvik::migration";

inline constexpr std::string_view kCreateMigrationTable =
    R"(CREATE TABLE IF NOT EXISTS "seaql_migrations" ( "version" varchar NOT NULL PRIMARY KEY, "applied_at" bigint NOT NULL ))";

// Applies, in list order, every migration not yet recorded, at most `limit` of them when one is
// given (0 applies nothing). `clock` stamps each record in whole UTC seconds. Fails with the first
// database error unchanged, and before applying anything when the database records versions the
// list does not know.
utils::Result<void> apply_pending_migrations(utils::sqlite::Connection& connection,
                                             std::optional<std::uint32_t> limit = {},
                                             const Clock& clock = system_now);

// Creates seaql_migrations unless a table of that name exists; an existing one is used as it is.
utils::Result<void> ensure_migration_table(utils::sqlite::Connection& connection);

// The list's migrations whose names are not recorded, in list order.
utils::Result<std::vector<Migration>> find_pending_migrations(
    utils::sqlite::Connection& connection);

// Issues `statements` one after another; the first failure ends the run with its error unchanged.
utils::Result<void> execute(utils::sqlite::Connection& connection,
                            const std::vector<SchemaStatement>& statements);

}  // namespace migration
