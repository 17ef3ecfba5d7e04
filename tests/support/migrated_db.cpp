#include "support/migrated_db.hpp"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "migration/runner.hpp"

namespace test_support {

namespace {

std::filesystem::path make_private_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvik-db-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::system_category().message(errno));
  }
  return pattern;
}

}  // namespace

utils::Result<utils::sqlite::Connection> open_like_app(const std::filesystem::path& file) {
  auto connection = utils::sqlite::Connection::open(file.string());
  if (!connection) return connection;
  if (auto done = connection->busy_timeout(std::chrono::milliseconds(5000)); !done) {
    return std::unexpected(done.error());
  }
  for (auto pragma : {"PRAGMA foreign_keys=ON", "PRAGMA case_sensitive_like=ON"}) {
    if (auto done = connection->exec(pragma); !done) return std::unexpected(done.error());
  }
  return connection;
}

MigratedDb MigratedDb::create() {
  auto directory = make_private_directory();
  auto file = directory / "local.db";
  auto fail = [&](const utils::Error& error) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return std::runtime_error("migrated test database: " + error.message);
  };
  auto connection = open_like_app(file);
  if (!connection) throw fail(connection.error());
  // A throw-away file needs no fsync per migration; the setting goes back to what the
  // application runs with before the connection is handed over.
  std::string synchronous = "2";
  if (auto current = connection->prepare("PRAGMA synchronous");
      current && current->step().value_or(false)) {
    synchronous = current->column_text(0);
  }
  auto migrated = connection->exec("PRAGMA synchronous=OFF");
  if (migrated) migrated = migration::apply_pending_migrations(*connection);
  if (migrated) migrated = connection->exec("PRAGMA synchronous=" + synchronous);
  if (!migrated) {
    (void)connection->close();
    throw fail(migrated.error());
  }
  return MigratedDb(std::move(directory), std::move(file), std::move(*connection));
}

MigratedDb::MigratedDb(std::filesystem::path directory, std::filesystem::path file,
                       utils::sqlite::Connection connection)
    : directory_(std::move(directory)),
      file_(std::move(file)),
      connection_(std::move(connection)) {}

MigratedDb::MigratedDb(MigratedDb&& other) noexcept
    : directory_(std::exchange(other.directory_, {})),
      file_(std::exchange(other.file_, {})),
      connection_(std::move(other.connection_)) {}

MigratedDb::~MigratedDb() {
  if (connection_.is_open()) (void)connection_.close();
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

}  // namespace test_support
