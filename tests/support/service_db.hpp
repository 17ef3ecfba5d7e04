#pragma once
// A database of the test's own and the application's services over it, built the way the entry
// builds them, so a test runs the real commands without the process's published handle.
#include <memory>
#include <optional>

#include "main/entry/services.hpp"
#include "service/db/handle.hpp"
#include "support/migrated_db.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace test_support {

class ServiceDb {
 public:
  // A fresh migrated local.db in a private directory, opened like the application's.
  ServiceDb();
  // A file the test prepared (a copy of a template, triggers added), opened with open_like_app.
  explicit ServiceDb(utils::sqlite::Connection connection);

  ServiceDb(const ServiceDb&) = delete;
  ServiceDb& operator=(const ServiceDb&) = delete;

  utils::sqlite::Database& database() { return *database_; }
  service::db::Handle handle() { return service::db::Handle(*database_); }
  const entry::Services& services() const { return services_; }

 private:
  std::optional<MigratedDb> files_;
  std::unique_ptr<utils::sqlite::Database> database_;
  entry::Services services_;
};

}  // namespace test_support
