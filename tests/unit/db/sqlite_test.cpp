/*
 * Exercises the SQLite wrapper on one thread: binding and reading values, error text, running
 * single statements and scripts, tracing, and transactions. Each test opens a fresh in-memory
 * database, sets up its tables with exec() or exec_script(), and then checks both the returned
 * result and the state left in the database. The transaction tests look at the Transaction object
 * and at the connection's own in_transaction(), because SQLite can end a transaction without the
 * object being asked.
 */
#include "utils/sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using utils::sqlite::Blob;
using utils::sqlite::ColumnType;
using utils::sqlite::Connection;
using utils::sqlite::Null;
using utils::sqlite::Statement;
using utils::sqlite::Transaction;
using utils::sqlite::Value;

// Throws on failure because the fatal gtest assertions work only in functions returning void, and
// this one returns the connection.
Connection memory_db() {
  auto db = Connection::open_in_memory();
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

// Gives -1 when the count cannot be read, for example because the table does not exist; the script
// test relies on that. The table name goes into the SQL as it stands, so it must be a valid
// identifier.
std::int64_t count_rows(Connection& db, const std::string& table) {
  auto st = db.prepare("SELECT count(*) FROM " + table);
  if (!st || !st->step().value_or(false)) return -1;
  return st->column_int64(0);
}

TEST(Statement, BoundValuesReadBackWithTheirStorageClass) {
  struct Case {
    const char* what;
    Value value;
    ColumnType type;
  };
  // The length passed with "a\0b" matters: without it the string would end at the NUL and hold one
  // byte instead of three. Empty text and empty blob are there because they must keep their own
  // type and not turn into NULL.
  const Case cases[] = {
      {"null", Null{}, ColumnType::Null},
      {"zero", std::int64_t{0}, ColumnType::Integer},
      {"i64 min", std::numeric_limits<std::int64_t>::min(), ColumnType::Integer},
      {"i64 max", std::numeric_limits<std::int64_t>::max(), ColumnType::Integer},
      {"double", 22.5, ColumnType::Float},
      {"empty text is not NULL", std::string(), ColumnType::Text},
      {"embedded NUL", std::string("a\0b", 3), ColumnType::Text},
      {"not UTF-8 kept as bytes", std::string("\xff\xfe"), ColumnType::Text},
      {"empty blob is not NULL", Blob{}, ColumnType::Blob},
      {"blob with zero bytes", Blob{0, 1, 0, 255}, ColumnType::Blob},
  };
  Connection db = memory_db();
  // The column has no declared type, so SQLite applies no conversion and stores each value in the
  // class it was bound with.
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("DELETE FROM t"));
    auto ins = db.prepare("INSERT INTO t (v) VALUES (?)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind(1, c.value));
    ASSERT_TRUE(ins->run());
    auto sel = db.prepare("SELECT v FROM t");
    ASSERT_TRUE(sel);
    // step() yields true for a row and false at the end, so comparing with true rejects both an
    // error and an empty result. The step at the end of the loop expects false: exactly one row
    // and no error.
    ASSERT_EQ(sel->step(), true);
    EXPECT_EQ(sel->column_type(0), c.type);
    EXPECT_EQ(sel->column_is_null(0), c.type == ColumnType::Null);
    EXPECT_EQ(sel->column_value(0), c.value);
    EXPECT_EQ(sel->step(), false);
  }
}

TEST(Statement, ConvenienceBindings) {
  Connection db = memory_db();
  // A numbered parameter may appear more than once, so one binding feeds both the value and its
  // typeof(). Columns count from 0 and parameters from 1: ?3 is read back as column 4.
  auto st = db.prepare("SELECT ?1, typeof(?1), ?2, typeof(?2), ?3, ?4, typeof(?5), ?6");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, true));
  ASSERT_TRUE(st->bind(2, std::optional<std::string>()));
  ASSERT_TRUE(st->bind(3, std::optional<int>(7)));
  // The largest 32-bit unsigned value shows that the number is widened to 64 bits; squeezed into a
  // signed 32-bit integer it would read back as -1.
  ASSERT_TRUE(st->bind(4, std::uint32_t{4294967295u}));
  // A string literal is a pointer, and C++ prefers turning a pointer into bool over building a
  // string object from it. The typeof() check shows that it was bound as text.
  ASSERT_TRUE(st->bind(5, "text"));
  ASSERT_TRUE(st->bind(6, std::string_view("view")));
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_int64(0), 1);
  EXPECT_EQ(st->column_text(1), "integer");
  EXPECT_TRUE(st->column_is_null(2));
  EXPECT_EQ(st->column_text(3), "null");
  EXPECT_EQ(st->column_int64(4), 7);
  EXPECT_EQ(st->column_int64(5), 4294967295);
  EXPECT_EQ(st->column_text(6), "text");
  EXPECT_EQ(st->column_text(7), "view");
}

TEST(Statement, ResetRunsAgainWithNewBindings) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v integer)"));
  auto ins = db.prepare("INSERT INTO t (v) VALUES (?)");
  ASSERT_TRUE(ins);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ins->bind(1, i));
    ASSERT_TRUE(ins->run());
    ASSERT_TRUE(ins->reset());
  }
  EXPECT_EQ(count_rows(db, "t"), 3);
  // Rowids in the new table run 1, 2, 3, so the last is 3, while changes() counts only the latest
  // INSERT and stays at 1.
  EXPECT_EQ(db.last_insert_rowid(), 3);
  EXPECT_EQ(db.changes(), 1);
}

// SQLite's own text reaches the caller unchanged, with no prefix, plus the primary result code.
TEST(Errors, SqliteMessageUnchanged) {
  struct Case {
    const char* setup;
    const char* failing;
    const char* message;
    int code;
  };
  // SQLite does not enforce foreign keys by default, so that case switches them on within its
  // setup. Constraint failures are expected with the general code SQLITE_CONSTRAINT, not the
  // extended code for the kind of constraint.
  const Case cases[] = {
      {"CREATE TABLE c (id text)", "ALTER TABLE c ADD COLUMN id text", "duplicate column name: id", SQLITE_ERROR},
      {"CREATE TABLE p (id text PRIMARY KEY); CREATE TABLE k (pid text REFERENCES p (id)); PRAGMA foreign_keys=ON",
       "INSERT INTO k (pid) VALUES ('missing')", "FOREIGN KEY constraint failed", SQLITE_CONSTRAINT},
      {"CREATE TABLE n (v text NOT NULL)", "INSERT INTO n (v) VALUES (NULL)", "NOT NULL constraint failed: n.v",
       SQLITE_CONSTRAINT},
      {"", "SELEC 1", "near \"SELEC\": syntax error", SQLITE_ERROR},
      {"", "SELECT * FROM nowhere", "no such table: nowhere", SQLITE_ERROR},
  };
  for (const auto& c : cases) {
    Connection db = memory_db();
    // Two cases have an empty setup, so a script with no statements must count as success.
    ASSERT_TRUE(db.exec_script(c.setup));
    auto r = db.exec(c.failing);
    ASSERT_FALSE(r) << c.failing;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().sqlite_code, c.code) << c.failing;
  }
}

TEST(Errors, StepFailureLeavesStatementReusable) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE u (v integer UNIQUE)"));
  auto ins = db.prepare("INSERT INTO u (v) VALUES (?)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind(1, 1));
  ASSERT_TRUE(ins->run());
  // Running again with the binding still in place inserts the value 1 a second time and breaks the
  // UNIQUE rule.
  auto dup = ins->run();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.v");
  // No reset() is called after the failure: the statement must accept a new binding and run as it
  // is.
  ASSERT_TRUE(ins->bind(1, 2));
  EXPECT_TRUE(ins->run());
  EXPECT_EQ(count_rows(db, "u"), 2);
}

TEST(Exec, RefusesWhatItCannotRunWhole) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v integer)"));
  // A second statement would otherwise be dropped silently.
  EXPECT_FALSE(db.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  // exec() offers no way to supply a value, so a statement with a placeholder is refused.
  EXPECT_FALSE(db.exec("INSERT INTO t VALUES (?)"));
  EXPECT_FALSE(db.exec("  -- nothing\n"));
  // The count is still 0, so the first INSERT of the refused pair did not run either: the whole
  // text is checked before anything is executed.
  EXPECT_EQ(count_rows(db, "t"), 0);
  // Trailing blanks, semicolons and comments are fine.
  EXPECT_TRUE(db.exec("INSERT INTO t VALUES (1);  ;\n-- done\n"));
  EXPECT_EQ(count_rows(db, "t"), 1);
}

TEST(ExecScript, StopsAtFirstError) {
  Connection db = memory_db();
  auto r = db.exec_script(
      "CREATE TABLE a (v integer);\n"
      "INSERT INTO a VALUES (1);\n"
      "INSERT INTO missing VALUES (2);\n"
      "CREATE TABLE b (v integer);\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no such table: missing");
  // A script is not wrapped in a transaction: what ran before the failing statement stays, and
  // what follows is not reached, so table b is missing and its count is -1.
  EXPECT_EQ(count_rows(db, "a"), 1);
  EXPECT_EQ(count_rows(db, "b"), -1);
}

TEST(Trace, ReportsEachStatementRunButNotTriggerBodies) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE t (v integer); CREATE TABLE log (v integer);"
      "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.v); END;"));
  std::vector<std::string> seen;
  // The view is copied into a string at once, so the list does not depend on how long the reported
  // text lives.
  db.set_trace([&](std::string_view sql) { seen.emplace_back(sql); });
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(db.exec_script("SELECT 1; SELECT 2;"));
  auto st = db.prepare("SELECT v FROM log WHERE v = ?");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, 1));
  ASSERT_EQ(st->step(), true);
  // An empty function switches tracing off, which is why SELECT 3 is missing from the list below.
  db.set_trace({});
  ASSERT_TRUE(db.exec("SELECT 3"));
  // Statements from a script keep their semicolon, and a parameter shows as the question mark
  // rather than the bound 1. The INSERT into log made by the trigger is absent, though the row it
  // wrote is found.
  EXPECT_EQ(seen, (std::vector<std::string>{"INSERT INTO t VALUES (1)", "SELECT 1;", "SELECT 2;",
                                            "SELECT v FROM log WHERE v = ?"}));
}

TEST(Transaction, CommitKeepsRollbackDiscards) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v integer)"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->is_active());
    // Once the transaction has ended, its object no longer hands out the connection, so a later
    // write cannot slip in outside a transaction unnoticed.
    EXPECT_THROW(tx->connection(), utils::Error);
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->rollback());
  }
  // Only the row with 1 is left; the one with 2 went with the rollback.
  EXPECT_EQ(count_rows(db, "t"), 1);
  EXPECT_FALSE(db.in_transaction());
}

TEST(Transaction, ExceptionRollsBack) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v integer)"));
  auto write_then_throw = [&] {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (1)"));
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(write_then_throw(), std::runtime_error);
  EXPECT_EQ(count_rows(db, "t"), 0);
  EXPECT_FALSE(db.in_transaction());
}

// RAISE(ROLLBACK) ends the transaction inside SQLite; the destructor must not fail on it or leave
// the connection believing a transaction is still open.
TEST(Transaction, EndedBySqliteItself) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE t (v integer);"
      "CREATE TRIGGER no_neg BEFORE INSERT ON t WHEN new.v < 0 BEGIN SELECT RAISE(ROLLBACK, 'negative'); END;"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("INSERT INTO t VALUES (1)"));
    auto r = tx->connection().exec("INSERT INTO t VALUES (-1)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "negative");
    // The Transaction object is still alive here, but the connection already reports that none is
    // open.
    EXPECT_FALSE(db.in_transaction());
  }
  // The first row is gone as well: RAISE(ROLLBACK) undoes the whole transaction, not just the
  // failing INSERT.
  EXPECT_EQ(count_rows(db, "t"), 0);
  // SQLite refuses BEGIN inside an open transaction, so a new one starting shows that nothing was
  // left behind.
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(tx->commit());
}

// A deferred foreign key fails at COMMIT; the transaction must then be rolled back, not left open.
TEST(Transaction, FailedCommitRollsBack) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec_script(
      "PRAGMA foreign_keys=ON;"
      "CREATE TABLE p (id integer PRIMARY KEY);"
      "CREATE TABLE k (pid integer REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  // No parent row 42 exists, yet the INSERT succeeds because the deferred check waits for COMMIT.
  ASSERT_TRUE(tx->connection().exec("INSERT INTO k VALUES (42)"));
  auto r = tx->commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
  // SQLite itself keeps the transaction open when COMMIT fails on a deferred key, so commit() has
  // to roll back before it reports the error.
  EXPECT_FALSE(tx->is_active());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "k"), 0);
}

TEST(Connection, ClosedConnectionFailsInsteadOfCrashing) {
  Connection db = memory_db();
  auto st = db.prepare("SELECT 1");
  ASSERT_TRUE(st);
  // The prepared statement still exists at this point: close() must succeed all the same, and the
  // statement is destroyed only afterwards.
  ASSERT_TRUE(db.close());
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(db.exec("SELECT 1"));
  EXPECT_FALSE(db.exec_script("SELECT 1"));
}

}  // namespace
