#pragma once
// Shared by the schema and runner tests: in-memory databases opened like the application's, small
// query helpers, and the hand-typed golden statements.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "migration/migrator.hpp"
#include "migration/runner.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace migration_test {

using utils::sqlite::Connection;

// A private in-memory database with foreign keys and case-sensitive LIKE, like local.db.
Connection open_memory();
// The same, migrated by the runner (with `limit`, when given). Fails the test on error.
Connection migrated(std::optional<std::uint32_t> limit = {});

// First column of every row, as text (NULL reads "NULL").
std::vector<std::string> column_texts(Connection& db, const std::string& sql);
std::int64_t single_int(Connection& db, const std::string& sql);
std::vector<std::string> column_names(Connection& db, const std::string& table);
std::vector<std::string> recorded_versions(Connection& db);  // in insertion order
std::vector<std::string> list_names();

struct GoldenStatement {
  bool raw = false;  // issued as a script
  std::string text;
};
struct GoldenMigration {
  std::string name;
  std::vector<GoldenStatement> up;
  std::vector<GoldenStatement> down;
};
struct Golden {
  std::string bookkeeping;
  std::vector<GoldenMigration> migrations;
};
// tests/fixtures/schema/statements.txt and the files it names.
const Golden& golden();
std::string read_fixture(const std::string& name);

// Runs `statements` of the golden file directly, without the builder.
void execute_golden(Connection& db, const std::vector<GoldenStatement>& statements);

}  // namespace migration_test
