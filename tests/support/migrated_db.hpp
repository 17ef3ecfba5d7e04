#pragma once
// A fresh, fully migrated local.db for tests: made by the real migration runner in a private
// temporary directory and opened the way the application opens it (foreign keys enforced,
// case-sensitive LIKE). The directory and everything in it go when the object goes.
#include <filesystem>

#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace test_support {

// Opens (creating when missing) a database file with the application's connection settings.
utils::Result<utils::sqlite::Connection> open_like_app(const std::filesystem::path& file);

class MigratedDb {
 public:
  // Throws std::runtime_error with the failure's text when the database cannot be made.
  static MigratedDb create();

  MigratedDb(MigratedDb&& other) noexcept;
  MigratedDb& operator=(MigratedDb&&) = delete;
  MigratedDb(const MigratedDb&) = delete;
  MigratedDb& operator=(const MigratedDb&) = delete;
  ~MigratedDb();

  // The directory holding local.db, like an application home.
  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& file() const { return file_; }
  utils::sqlite::Connection& connection() { return connection_; }
  // Hands the open connection over (for a utils::sqlite::Database, say); the files stay until
  // this object goes.
  utils::sqlite::Connection take_connection() { return std::move(connection_); }

 private:
  MigratedDb(std::filesystem::path directory, std::filesystem::path file,
             utils::sqlite::Connection connection);

  std::filesystem::path directory_;
  std::filesystem::path file_;
  utils::sqlite::Connection connection_;
};

}  // namespace test_support
