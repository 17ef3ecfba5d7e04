/*
 * Opens in-memory SQLite databases for the migration tests, queries them, and loads the typed
 * statements from the fixture directory. Failures are thrown as std::runtime_error, which
 * GoogleTest reports as a failure of the running test, so callers get plain values without
 * checking results. migrated() builds on open_memory(), and the name queries go through
 * column_texts(). golden() parses statements.txt once and shares the result, with longer scripts
 * pulled in through read_fixture(); execute_golden() then runs such statements on a connection the
 * caller owns.
 */
#include "helpers.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace migration_test {

namespace {

// Initialised at program start, so read_fixture() and golden() must not be called from static
// initialisers in other source files, which may run earlier.
const std::string kFixtures = std::string(NORVIK_SOURCE_DIR) + "/tests/fixtures/schema/";

void check(const utils::Result<void>& done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + done.error().message);
}

Golden parse_golden() {
  Golden golden;
  std::istringstream in(read_fixture("statements.txt"));
  std::string line;
  // Looks at the current `line` and returns what follows the prefix, or nothing when the prefix
  // does not match.
  auto take = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
  };
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    // Bookkeeping and "== " lines are tried before the empty check because they may precede the
    // first migration; the statement lines after them need one to belong to.
    if (auto text = take("bookkeeping: ")) {
      golden.bookkeeping = *text;
    } else if (auto name = take("== ")) {
      golden.migrations.push_back({*name, {}, {}});
    } else if (golden.migrations.empty()) {
      throw std::runtime_error("statement before the first migration: " + line);
    } else {
      // Each prefix includes its colon, so "up: " cannot match an "up-raw: " line and the order of
      // these tests is free. A script containing line feeds needs a "-file" form, as parsing goes
      // line by line.
      auto& current = golden.migrations.back();
      if (auto text = take("up: "))
        current.up.push_back({false, *text});
      else if (auto text = take("down: "))
        current.down.push_back({false, *text});
      else if (auto text = take("up-raw: "))
        current.up.push_back({true, *text});
      else if (auto text = take("down-raw: "))
        current.down.push_back({true, *text});
      else if (auto file = take("up-raw-file: "))
        current.up.push_back({true, read_fixture(*file)});
      else if (auto file = take("down-raw-file: "))
        current.down.push_back({true, read_fixture(*file)});
      else
        throw std::runtime_error("unreadable golden line: " + line);
    }
  }
  return golden;
}

}  // namespace

Connection open_memory() {
  auto db = Connection::open_in_memory();
  if (!db) throw std::runtime_error("open: " + db.error().message);
  // SQLite keeps both settings per connection, so they have to be issued on each one opened.
  check(db->exec("PRAGMA foreign_keys=ON"), "foreign_keys");
  check(db->exec("PRAGMA case_sensitive_like=ON"), "case_sensitive_like");
  // `db` is the result wrapper, not the connection, so the connection has to be moved out
  // explicitly.
  return std::move(*db);
}

Connection migrated(std::optional<std::uint32_t> limit) {
  auto db = open_memory();
  check(migration::apply_pending_migrations(db, limit), "migrate");
  return db;
}

std::vector<std::string> column_texts(Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(sql + ": " + statement.error().message);
  std::vector<std::string> out;
  for (;;) {
    auto row = statement->step();
    if (!row) throw std::runtime_error(sql + ": " + row.error().message);
    // The end of the rows is not an error: a query without rows gives an empty list.
    if (!*row) break;
    out.push_back(statement->column_is_null(0) ? "NULL" : statement->column_text(0));
  }
  return out;
}

std::int64_t single_int(Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(sql + ": " + statement.error().message);
  auto row = statement->step();
  // Unlike column_texts(), an empty result is a failure here. Rows after the first are not read.
  if (!row || !*row) throw std::runtime_error(sql + ": no row");
  return statement->column_int64(0);
}

std::vector<std::string> column_names(Connection& db, const std::string& table) {
  return column_texts(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

std::vector<std::string> recorded_versions(Connection& db) {
  return column_texts(db, "SELECT version FROM seaql_migrations ORDER BY rowid");
}

std::vector<std::string> list_names() {
  std::vector<std::string> names;
  for (const auto& m : migration::Migrator::migrations()) names.push_back(m.name);
  return names;
}

const Golden& golden() {
  // Parsed on the first call and kept for the whole run. If parsing throws, nothing is kept and
  // the next call tries again.
  static const Golden parsed = parse_golden();
  return parsed;
}

std::string read_fixture(const std::string& name) {
  // Binary mode keeps line endings as stored, which the byte count in the fixture test relies on.
  std::ifstream in(kFixtures + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void execute_golden(Connection& db, const std::vector<GoldenStatement>& statements) {
  for (const auto& s : statements) {
    // The first failure throws with the statement's text, so later statements are not run.
    check(s.raw ? db.exec_script(s.text) : db.exec(s.text), s.text);
  }
}

}  // namespace migration_test
