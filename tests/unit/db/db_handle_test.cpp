/*
 * Checks how a database is opened from a home directory, which connection settings hold, and how
 * the process-wide cell around it is set, used and closed. The OpenDatabase tests work in a fresh
 * temporary directory and reach the database through leases or transactions; several tests also
 * use a plain Connection on the same file, to prepare it or to see what reached the disk. The
 * DbCell tests share the cell behind set_db, get_db and close_db, so their fixture empties it
 * before and after each one. Inner blocks end leases and databases that must be gone before the
 * next step.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "service/db/database.hpp"
#include "temp_dir.hpp"
#include "utils/log.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using utils::sqlite::Connection;
using utils::sqlite::Database;

// A failed query records a test failure and returns -1, so a caller expecting a count fails
// visibly as well.
std::int64_t query_int(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().message;
    return -1;
  }
  auto row = st->step();
  // The step result has two layers: an error, or a bool that is false when there is no row.
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  return st->column_int64(0);
}

std::string query_text(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  // Prepare errors, step errors and missing rows all collapse into the marker text without
  // recording a failure; the caller's comparison has to expose them.
  if (!st || !st->step().value_or(false)) return "<none>";
  return st->column_text(0);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a marker through open_database, then reads it back from <home>/local.db directly, and
// checks that nothing else appeared beside the home (a URI reading of the path would open "a" for
// "a?b" or "A" for "%41").
void expect_opens_its_own_file(const fs::path& base, const std::string& home_name) {
  SCOPED_TRACE(home_name);
  const fs::path home = base / home_name;
  fs::create_directories(home);
  {
    // The lease and the database end with this block, so the listing and the direct read below see
    // a closed file.
    auto db = service::open_database(home);
    ASSERT_TRUE(db) << db.error().message;
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE marker (v text)"));
    auto ins = (*lease)->prepare("INSERT INTO marker VALUES (?)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind(1, home_name));
    ASSERT_TRUE(ins->run());
  }
  EXPECT_EQ(names_in(base), std::vector<std::string>{home_name});
  EXPECT_EQ(names_in(home), std::vector<std::string>{"local.db"});
  // Read-only mode does not create files, so a database that went to another path makes this open
  // fail instead of yielding an empty one.
  auto direct = Connection::open((home / "local.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(direct);
  EXPECT_EQ(query_text(*direct, "SELECT v FROM marker"), home_name);
}

TEST(OpenDatabase, HomeNamesAreUsedAsPlainPaths) {
  // The names hold characters with a meaning in URIs: ? starts the query, # the fragment and % an
  // escape. Read as a URI, "x?mode=ro" would ask for x opened read-only.
  for (std::string name : {"a?b", "%41", "用户", "x?mode=ro", "a#b%2F"}) {
    // A new base for each name, because the helper expects the home to be its only entry.
    TempDir base;
    expect_opens_its_own_file(base.path(), name);
  }
}

// SQLite here treats names starting with "file:" as URIs by default; a relative home must not.
TEST(OpenDatabase, RelativeHomeThatLooksLikeAUri) {
  TempDir base;
  const fs::path previous = fs::current_path();
  fs::current_path(base.path());
  // Runs even when an ASSERT returns early. Declared after base, it is destroyed first, so the
  // process has left the directory before TempDir removes it.
  struct Restore {
    fs::path to;
    ~Restore() { fs::current_path(to); }
  } restore{previous};

  fs::create_directories("file:h");
  {
    auto db = service::open_database("file:h");
    ASSERT_TRUE(db) << db.error().message;
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE marker (v text)"));
  }
  EXPECT_EQ(names_in(base.path()), std::vector<std::string>{"file:h"});
  EXPECT_TRUE(fs::exists(base.path() / "file:h" / "local.db"));
}

TEST(OpenDatabase, PathThatIsNotUtf8IsRefused) {
  TempDir base;
  // The byte 0xFF does not occur in valid UTF-8, though a Linux file name may contain it, so the
  // directory can exist while its path is refused.
  const fs::path home = base.path() / std::string("bad\xff");
  fs::create_directories(home);
  auto db = service::open_database(home);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "the database path is not valid UTF-8");
  // The refusal has to come before SQLite gets a chance to create the file.
  EXPECT_FALSE(fs::exists(home / "local.db"));
}

TEST(OpenDatabase, MissingHomeFails) {
  TempDir base;
  // SQLite creates a missing file but not a missing directory, so the open itself fails.
  auto db = service::open_database(base.path() / "missing");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "unable to open database file");
}

TEST(OpenDatabase, ExistingFileIsOpenedUnchanged) {
  TempDir base;
  {
    // The raw connection closes with the block, before open_database meets the existing file.
    auto raw = Connection::open((base.path() / "local.db").string());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec_script("CREATE TABLE kept (v integer); INSERT INTO kept VALUES (7);"));
  }
  auto db = service::open_database(base.path());
  ASSERT_TRUE(db);
  auto lease = (*db)->acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(query_int(**lease, "SELECT v FROM kept"), 7);
}

TEST(OpenDatabase, ConnectionSettings) {
  TempDir base;
  auto db = service::open_database(base.path());
  ASSERT_TRUE(db);
  auto lease = (*db)->acquire();
  ASSERT_TRUE(lease);
  // foreign_keys and busy_timeout belong to a connection, not to the file, so they are read
  // through the lease. The timeout is in milliseconds: 5000 is five seconds.
  EXPECT_EQ(query_int(**lease, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(**lease, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(query_text(**lease, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ((*db)->acquire_limit(), 30s);
}

TEST(OpenDatabase, ForeignKeysEnforced) {
  TempDir base;
  auto db = service::open_database(base.path());
  ASSERT_TRUE(db);
  auto lease = (*db)->acquire();
  ASSERT_TRUE(lease);
  ASSERT_TRUE((*lease)->exec_script(
      "CREATE TABLE parent (id text PRIMARY KEY);"
      "CREATE TABLE child (pid text, FOREIGN KEY (pid) REFERENCES parent (id) ON DELETE CASCADE);"
      "INSERT INTO parent VALUES ('p'); INSERT INTO child VALUES ('p');"));
  auto bad = (*lease)->exec("INSERT INTO child VALUES ('nobody')");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "FOREIGN KEY constraint failed");
  // The refused insert left one child row, which the cascade removes with its parent, giving 0.
  ASSERT_TRUE((*lease)->exec("DELETE FROM parent"));
  EXPECT_EQ(query_int(**lease, "SELECT count(*) FROM child"), 0);
}

// The pragma lives on the connection, so it must survive every kind of use for the whole run.
TEST(OpenDatabase, LikeStaysCaseSensitive) {
  TempDir base;
  auto db = service::open_database(base.path());
  ASSERT_TRUE(db);
  // Each call takes and returns its own lease, so it can run between other uses and on another
  // thread.
  auto check = [&] {
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    // By default SQLite's LIKE ignores ASCII case and would answer 1 here.
    EXPECT_EQ(query_int(**lease, "SELECT 'Abc' LIKE 'a%'"), 0);
    EXPECT_EQ(query_int(**lease, "SELECT 'Abc' LIKE 'A%'"), 1);
  };
  check();
  {
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v text)"));
  }
  // Many short leases show that handing the connection back and taking it again does not lose the
  // setting.
  for (int i = 0; i < 2000; ++i) {
    auto lease = (*db)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_EQ(query_int(**lease, "SELECT count(*) FROM t"), 0);
  }
  {
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx);
    auto ins = tx->connection().prepare("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(ins);
    for (int i = 0; i < 2000; ++i) {
      // Odd i stores "Abc" and even i "abc", 1000 of each.
      ASSERT_TRUE(ins->bind(1, i % 2 ? "Abc" : "abc"));
      ASSERT_TRUE(ins->run());
      // A statement that has run must be reset before SQLite accepts new bindings on it.
      ASSERT_TRUE(ins->reset());
    }
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx);
    // Touches the 666 rows whose rowid is a multiple of 3; the rollback brings them back, which
    // the final count relies on.
    ASSERT_TRUE(tx->connection().exec("DELETE FROM t WHERE rowid % 3 = 0"));
    ASSERT_TRUE(tx->rollback());
  }
  // The copied lambda still refers to db by reference, so the thread is joined before the test
  // goes on.
  std::thread other(check);
  other.join();
  check();
  auto lease = (*db)->acquire();
  ASSERT_TRUE(lease);
  // Only the 1000 "Abc" rows match; ignoring case would count all 2000.
  EXPECT_EQ(query_int(**lease, "SELECT count(*) FROM t WHERE v LIKE 'A%'"), 1000);
}

// The cell outlives a single test, so it is reset on both sides: before, against leftovers from
// elsewhere in the process, and after, so the database is out of the cell before home_ is deleted
// with the fixture.
class DbCell : public ::testing::Test {
 protected:
  void SetUp() override { service::reset_db_for_tests(); }
  void TearDown() override { service::reset_db_for_tests(); }

  std::unique_ptr<Database> open() {
    auto db = service::open_database(home_.path());
    EXPECT_TRUE(db);
    // A failed open has already been recorded by the EXPECT; the caller then gets null.
    return db ? std::move(*db) : nullptr;
  }

  TempDir home_;
};

TEST_F(DbCell, GetBeforeSetThrowsTheUiText) {
  try {
    (void)service::get_db();
    FAIL() << "get_db returned with nothing stored";
  } catch (const utils::Error& e) {
    EXPECT_EQ(e.message, "数据库未初始化");
  }
}

TEST_F(DbCell, SetOnceOnly) {
  auto first = open();
  // Taken before the move, which leaves first empty. The last check uses it to show that the
  // refused second set did not replace the stored database.
  Database* stored = first.get();
  ASSERT_TRUE(service::set_db(std::move(first)));
  auto second = service::set_db(open());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "数据库已经初始化过了");
  EXPECT_EQ(&service::get_db(), stored);
}

TEST_F(DbCell, ConcurrentSetsLeaveOneWinner) {
  std::vector<std::unique_ptr<Database>> dbs;
  // All four are opened beforehand, so only the set_db calls compete.
  for (int i = 0; i < 4; ++i) dbs.push_back(open());
  std::vector<std::future<utils::Result<void>>> sets;
  // The lambda is mutable so that its captured unique_ptr can be moved out, and launch::async
  // gives each call its own thread instead of deferring it to get.
  for (auto& db : dbs) sets.push_back(std::async(std::launch::async, [d = std::move(db)]() mutable { return service::set_db(std::move(d)); }));
  int ok = 0;
  for (auto& f : sets) {
    auto r = f.get();
    if (r) ++ok;
    else EXPECT_EQ(r.error().message, "数据库已经初始化过了");
  }
  EXPECT_EQ(ok, 1);
}

TEST_F(DbCell, CloseOnEmptySucceedsSilently) {
  utils::log::Capture capture;
  EXPECT_TRUE(service::close_db());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(DbCell, CloseLogsThenRefusesUseAndSecondClose) {
  ASSERT_TRUE(service::set_db(open()));
  {
    // The lease is returned at the end of the block, so close_db finds nothing in use.
    auto lease = service::get_db().acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v integer)"));
  }
  // Capturing starts after the setup, so the records hold only what closing logs.
  utils::log::Capture capture;
  ASSERT_TRUE(service::close_db());
  EXPECT_EQ(capture.records(), (std::vector<utils::log::Record>{
                                   {"Norvik::service", utils::log::Level::Info, "数据库连接已关闭"}}));

  // A closed database stays in the cell: get_db still returns it rather than throwing, and acquire
  // and begin are what refuse.
  auto after = service::get_db().acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, Database::closed_text());
  EXPECT_FALSE(service::get_db().begin());

  auto second = service::close_db();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Disconnected");
  // Still one record, so the failed second close logged nothing.
  EXPECT_EQ(capture.records().size(), 1u);

  // Closed means closed: the file is complete and no longer held open by us.
  auto direct = Connection::open((home_.path() / "local.db").string());
  ASSERT_TRUE(direct);
  EXPECT_EQ(query_int(*direct, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1);
}

TEST_F(DbCell, CloseWaitsForTheTransactionInProgress) {
  ASSERT_TRUE(service::set_db(open()));
  // The two promises fix the order: started tells the test that the transaction holds uncommitted
  // work, and finish holds the worker there until the test has seen close_db blocked.
  std::promise<void> started;
  std::promise<void> finish;
  std::thread worker([&] {
    auto tx = service::get_db().begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().exec("CREATE TABLE late (v integer)"));
    started.set_value();
    finish.get_future().wait();
    ASSERT_TRUE(tx->connection().exec("INSERT INTO late VALUES (1)"));
    EXPECT_TRUE(tx->commit());
  });
  started.get_future().wait();
  auto closing = std::async(std::launch::async, [] { return service::close_db(); });
  // Still pending after 100 ms means the close is waiting on the open transaction.
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  finish.set_value();
  worker.join();
  // With the transaction committed and the worker joined, nothing should hold the close back; the
  // bounded wait turns a hang at this point into a failed assertion.
  ASSERT_EQ(closing.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(closing.get());

  // The work committed before the close is on disk.
  auto direct = Connection::open((home_.path() / "local.db").string());
  ASSERT_TRUE(direct);
  EXPECT_EQ(query_int(*direct, "SELECT count(*) FROM late"), 1);
}

}  // namespace
