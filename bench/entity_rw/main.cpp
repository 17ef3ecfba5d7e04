// entity_rw: writing and reading `session` rows through the entity layer against the same
// statements on the raw SQLite C API, so that only the layer's own cost is measured.
//
// Each side gets a freshly migrated local.db (opened as the application opens it) in its own
// temporary directory, inserts the rows inside one transaction (the layer with plain inserts from
// editable forms: no re-read, no hook; the reference with one prepared INSERT bound and stepped per
// row between BEGIN and COMMIT), then selects them all into the same Model with the same time
// functions. Both sides take their connection from the pool inside the timed span, as the layer
// does, and every read must give back exactly the rows written, or the run fails and prints no
// figure. The sides alternate over seven rounds (NORVIK_BENCH_ROUNDS), each in a fresh database,
// and the medians are printed with the spread:
//   entity_insert_100k: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
//   entity_read_100k: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
//
// Usage: bench_entity_rw [--rows N]   (100000 by default)
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "entity/entities/session.hpp"
#include "migration/runner.hpp"
#include "../support.hpp"
#include "service/db/database.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace {

using Session = entity::entities::session::Model;
using Clock = std::chrono::steady_clock;

std::vector<Session> make_rows(std::size_t count) {
  static const char* const icons[] = {"linux", "ubuntu", "debian", "windows", "docker"};
  std::vector<Session> rows;
  rows.reserve(count);
  const utils::DateTime start(1742198709, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const auto micros = static_cast<std::int64_t>(i);
    Session s;
    s.id = utils::new_uuid_v4();
    s.group_id = "1";
    s.session_name = fmt::format("server {}", i);
    s.type = static_cast<std::int16_t>(i % 7);
    s.icon = icons[i % std::size(icons)];
    s.order = static_cast<std::int16_t>(i % 1000);
    s.created_at = utils::DateTime(start.unix_seconds() + micros / 1'000'000,
                                   static_cast<std::uint32_t>(micros % 1'000'000) * 1000);
    rows.push_back(std::move(s));
  }
  return rows;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

using bench::ms_since;

// ---- through the entity layer ----

double layer_insert(utils::sqlite::Database& db, const std::vector<Session>& rows) {
  const auto start = Clock::now();
  auto transaction = db.begin();
  check(transaction.has_value(), "begin");
  for (const Session& row : rows) {
    auto written = entity::insert_plain(*transaction, entity::EditableForm<Session>::from_record(row));
    check(written && *written == 1, "layer insert");
  }
  check(transaction->commit().has_value(), "commit");
  return ms_since(start);
}

// The rows as read must be the rows written (in any order: the table is read without ORDER BY).
void check_rows(std::vector<Session> read, std::vector<Session> written, const char* side) {
  if (read.size() != written.size())
    throw std::runtime_error(fmt::format("{}: {} rows read, {} written", side, read.size(), written.size()));
  const auto by_id = [](const Session& a, const Session& b) { return a.id < b.id; };
  std::sort(read.begin(), read.end(), by_id);
  std::sort(written.begin(), written.end(), by_id);
  for (std::size_t i = 0; i < read.size(); ++i)
    if (!(read[i] == written[i]))
      throw std::runtime_error(fmt::format("{}: the row {} read differs from the row written", side, written[i].id));
}

double layer_read(utils::sqlite::Database& db, const std::vector<Session>& written) {
  const auto start = Clock::now();
  auto rows = entity::Select<Session>().all(db);
  const double ms = ms_since(start);
  check(rows.has_value(), "layer read");
  check_rows(std::move(*rows), written, "layer read");
  return ms;
}

// ---- the same statements on the C API ----

constexpr const char* kInsert =
    R"(INSERT INTO "session" ("id", "group_id", "session_name", "type", "icon", "order", "temp", "created_at", "updated_at") )"
    R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";
constexpr const char* kSelect =
    R"(SELECT "session"."id", "session"."group_id", "session"."session_name", "session"."type", "session"."icon", )"
    R"("session"."order", "session"."temp", "session"."created_at", "session"."updated_at" FROM "session")";

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

double reference_insert(utils::sqlite::Database& db, const std::vector<Session>& rows) {
  const auto start = Clock::now();
  auto lease = db.acquire();
  check(lease.has_value(), "acquire");
  sqlite3* handle = lease->connection().handle();
  check(sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(handle, kInsert, -1, &stmt, nullptr) == SQLITE_OK, "prepare insert");
  for (const Session& row : rows) {
    bind_text(stmt, 1, row.id);
    row.group_id ? bind_text(stmt, 2, *row.group_id) : (void)sqlite3_bind_null(stmt, 2);
    bind_text(stmt, 3, row.session_name);
    sqlite3_bind_int64(stmt, 4, row.type);
    row.icon ? bind_text(stmt, 5, *row.icon) : (void)sqlite3_bind_null(stmt, 5);
    row.order ? (void)sqlite3_bind_int64(stmt, 6, *row.order) : (void)sqlite3_bind_null(stmt, 6);
    row.temp ? (void)sqlite3_bind_int(stmt, 7, *row.temp ? 1 : 0) : (void)sqlite3_bind_null(stmt, 7);
    const std::string created = utils::time::format_db(row.created_at);
    sqlite3_bind_text64(stmt, 8, created.data(), created.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (row.updated_at) {
      const std::string updated = utils::time::format_db(*row.updated_at);
      sqlite3_bind_text64(stmt, 9, updated.data(), updated.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_bind_null(stmt, 9);
    }
    check(sqlite3_step(stmt) == SQLITE_DONE, "step insert");
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  sqlite3_finalize(stmt);
  check(sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "COMMIT");
  lease->release();
  return ms_since(start);
}

std::string column_string(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

double reference_read(utils::sqlite::Database& db, const std::vector<Session>& written) {
  const auto start = Clock::now();
  auto lease = db.acquire();
  check(lease.has_value(), "acquire");
  sqlite3* handle = lease->connection().handle();
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(handle, kSelect, -1, &stmt, nullptr) == SQLITE_OK, "prepare select");
  std::vector<Session> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Session s;
    s.id = column_string(stmt, 0);
    if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) s.group_id = column_string(stmt, 1);
    s.session_name = column_string(stmt, 2);
    s.type = static_cast<std::int16_t>(sqlite3_column_int64(stmt, 3));
    if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) s.icon = column_string(stmt, 4);
    if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) s.order = static_cast<std::int16_t>(sqlite3_column_int64(stmt, 5));
    if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) s.temp = sqlite3_column_int64(stmt, 6) != 0;
    auto created = utils::time::read_db_datetime_text(column_string(stmt, 7));
    check(created.has_value(), "created_at");
    s.created_at = *created;
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) {
      auto updated = utils::time::read_db_datetime_text(column_string(stmt, 8));
      check(updated.has_value(), "updated_at");
      s.updated_at = *updated;
    }
    rows.push_back(std::move(s));
  }
  sqlite3_finalize(stmt);
  lease->release();
  const double ms = ms_since(start);
  check_rows(std::move(rows), written, "reference read");
  return ms;
}

std::string label(std::size_t rows) {
  return rows % 1000 == 0 ? fmt::format("{}k", rows / 1000) : fmt::format("{}", rows);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100'000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--rows N]\n", argv[0]);
      return 2;
    }
  }
  if (count == 0) count = 1;
  try {
    const std::vector<Session> rows = make_rows(count);
    bench::Samples insert, read;
    for (int round = 0, rounds = bench::rounds(7); round < rounds; ++round) {
      {
        bench::ScratchDatabase scratch("norvik-bench-");
        insert.norvik.push_back(layer_insert(scratch.database(), rows));
        read.norvik.push_back(layer_read(scratch.database(), rows));
      }
      {
        bench::ScratchDatabase scratch("norvik-bench-");
        insert.reference.push_back(reference_insert(scratch.database(), rows));
        read.reference.push_back(reference_read(scratch.database(), rows));
      }
    }
    bench::print(("entity_insert_" + label(count)).c_str(), "ms", insert, bench::Better::lower, 1);
    bench::print(("entity_read_" + label(count)).c_str(), "ms", read, bench::Better::lower, 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "entity_rw: %s\n", error.what());
    return 1;
  }
  return 0;
}
