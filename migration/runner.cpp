#include "migration/runner.hpp"

#include <fmt/format.h>

#include <set>
#include <string>

#include "migration/migrator.hpp"
#include "utils/log.hpp"

namespace migration {

namespace {

using utils::sqlite::Connection;

constexpr std::string_view kReadVersions =
    R"(SELECT "version", "applied_at" FROM "seaql_migrations" ORDER BY "version" ASC)";
constexpr std::string_view kRecordVersion =
    R"(INSERT INTO "seaql_migrations" ("version", "applied_at") VALUES (?, ?))";

utils::Result<std::set<std::string>> read_recorded_versions(Connection& connection) {
  auto statement = connection.prepare(kReadVersions);
  if (!statement) return std::unexpected(statement.error());
  std::set<std::string> versions;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    versions.insert(statement->column_text(0));
  }
  return versions;
}

utils::Result<std::int64_t> whole_unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return utils::fail("SystemTime before UNIX EPOCH!");
  }
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

utils::Result<void> record_version(Connection& connection, const std::string& version,
                                   std::int64_t applied_at) {
  auto statement = connection.prepare(kRecordVersion);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, version); !bound) return bound;
  if (auto bound = statement->bind(2, applied_at); !bound) return bound;
  return statement->run();
}

// The migration's statements and its record in one transaction: leaving the scope without the
// commit (any failure on the way) rolls both back.
utils::Result<void> apply_one(Connection& connection, const Migration& migration,
                              const Clock& clock) {
  auto transaction = utils::sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());

  utils::log::info(kLogTarget, "Applying migration '{}'", migration.name);
  if (auto done = execute(transaction->connection(), migration.up); !done) return done;
  utils::log::info(kLogTarget, "Migration '{}' has been applied", migration.name);

  auto applied_at = whole_unix_seconds(clock());
  if (!applied_at) return std::unexpected(applied_at.error());
  if (auto recorded = record_version(transaction->connection(), migration.name, *applied_at);
      !recorded) {
    return recorded;
  }
  return transaction->commit();
}

}  // namespace

utils::Result<void> execute(Connection& connection,
                            const std::vector<SchemaStatement>& statements) {
  for (const auto& statement : statements) {
    auto sql = render(statement);
    if (!sql) return std::unexpected(sql.error());
    auto done = is_script(statement) ? connection.exec_script(*sql) : connection.exec(*sql);
    if (!done) return done;
  }
  return {};
}

utils::Result<void> ensure_migration_table(Connection& connection) {
  return connection.exec(kCreateMigrationTable);
}

utils::Result<std::vector<Migration>> find_pending_migrations(Connection& connection) {
  // The creation statement runs again before the read, so the read never meets a missing table.
  for (int i = 0; i < 3; ++i) {
    if (auto ensured = ensure_migration_table(connection); !ensured) {
      return std::unexpected(ensured.error());
    }
  }
  auto recorded = read_recorded_versions(connection);
  if (!recorded) return std::unexpected(recorded.error());

  auto list = Migrator::migrations();
  std::set<std::string_view> known;
  for (const auto& migration : list) known.insert(migration.name);

  // A database that went through migrations this build does not have was written by another
  // build; running ours on it could only make things worse.
  std::string missing;
  for (const auto& version : *recorded) {
    if (known.contains(version)) continue;
    if (!missing.empty()) missing += '\n';
    missing += fmt::format(
        "Migration file of version '{}' is missing, this migration has been applied but its file "
        "is missing",
        version);
  }
  if (!missing.empty()) return utils::fail(std::move(missing));

  std::vector<Migration> pending;
  for (auto& migration : list) {
    if (!recorded->contains(migration.name)) pending.push_back(std::move(migration));
  }
  return pending;
}

utils::Result<void> apply_pending_migrations(Connection& connection,
                                             std::optional<std::uint32_t> limit,
                                             const Clock& clock) {
  if (auto ensured = ensure_migration_table(connection); !ensured) return ensured;

  if (limit) {
    utils::log::info(kLogTarget, "Applying {} pending migrations", *limit);
  } else {
    utils::log::info(kLogTarget, "Applying all pending migrations");
  }

  auto pending = find_pending_migrations(connection);
  if (!pending) return std::unexpected(pending.error());
  if (pending->empty()) {
    utils::log::info(kLogTarget, "No pending migrations");
    return {};
  }

  for (const auto& migration : *pending) {
    if (limit) {
      if (*limit == 0) return {};
      --*limit;
    }
    if (auto applied = apply_one(connection, migration, clock); !applied) return applied;
  }
  return {};
}

}  // namespace migration
