/*
 * Runs the built executable as a child process and judges it from outside: exit code, standard
 * error, and the files it leaves. Each run gets a temporary directory through XDG_DATA_HOME, where
 * the tests then look for the database and logs. Normal starts go through one helper that waits
 * for the signal handlers, sends a stop signal and expects exit code 0. Starts meant to fail use
 * the process class directly, since they end by themselves with code 1.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch.hpp"
#include "integration/binary/norvik_process.hpp"
#include "migration/migrator.hpp"
#include "service/db/database.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The executable as the build ships it, under the product name.
const std::filesystem::path kBinary = std::filesystem::path(NORVIK_BINARY_DIR) / "Norvik";

// Named after the binary tests, so a left-over directory says whose it was.
class TempDir : public norvik_test::TempDir {
 public:
  TempDir() : norvik_test::TempDir("norvik-binary") {}
};

// Opened read-only, so a database the executable did not make is a failure here and is not created
// by the look itself. Failures are recorded without stopping the test, and the list returned is
// then empty.
std::vector<std::string> recorded_migrations(const std::filesystem::path& db_path) {
  std::vector<std::string> names;
  auto connection = utils::sqlite::Connection::open(db_path.string(), SQLITE_OPEN_READONLY);
  if (!connection) {
    ADD_FAILURE() << connection.error().message;
    return names;
  }
  // Ordering by rowid keeps the order of insertion, so comparing with the migrator's list checks
  // the sequence as well as the names.
  auto statement = connection->prepare(R"(SELECT "version" FROM "seaql_migrations" ORDER BY rowid)");
  if (!statement) {
    ADD_FAILURE() << statement.error().message;
    return names;
  }
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    names.push_back(statement->column_text(0));
  }
  return names;
}

std::vector<std::string> expected_migrations() {
  std::vector<std::string> names;
  for (const auto& m : migration::Migrator::migrations()) names.push_back(std::string(m.name));
  return names;
}

// Starts norvik, stops it with `stop` and expects a clean exit.
void start_and_stop(const std::filesystem::path& executable, const binary_test::EnvChanges& env,
                    const std::filesystem::path& scratch, int stop = SIGTERM) {
  // An ASSERT that fails below returns from this helper, not from the test that called it, so the
  // caller's later checks still run.
  binary_test::NorvikProcess norvik(executable, env, scratch);
  ASSERT_TRUE(norvik.started());
  // Before the handlers are in place SIGTERM or SIGINT would end the process by default, and
  // wait_for_exit would give no code. Signalling right after the spawn would make the result
  // depend on timing.
  ASSERT_TRUE(binary_test::wait_until([&] { return binary_test::catches_stop_signals(norvik.pid()); }, 20s))
      << norvik.standard_error();
  norvik.signal(stop);
  const auto code = norvik.wait_for_exit(20s);
  ASSERT_TRUE(code) << "norvik did not stop"
                    << (norvik.killed_by() ? " (signal " + std::to_string(*norvik.killed_by()) + ")" : "")
                    << "; stderr: " << norvik.standard_error();
  EXPECT_EQ(*code, 0) << norvik.standard_error();
  // Exit code 0 is not enough: a warning on standard error also fails the run.
  EXPECT_EQ(norvik.standard_error(), "");
}

TEST(NorvikBinary, StartsAndStopsCleanlyOnEitherSignal) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(stop));
    TempDir tmp;
    const auto home = tmp / "data/norvik";
    start_and_stop(kBinary, {{"XDG_DATA_HOME", (tmp / "data").string()}, {"HOME", tmp.path().string()}}, tmp.path(),
                   stop);
    EXPECT_EQ(recorded_migrations(home / "local.db"), expected_migrations());
    // The comparison above takes its expectation from the migrator itself, so it cannot notice a
    // migration dropped from that list. The fixed number can; adding a migration means raising it
    // here and after the second start.
    EXPECT_EQ(recorded_migrations(home / "local.db").size(), 46u);
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(home / "logs")) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].extension(), ".log");
    struct stat st {};
    ASSERT_EQ(::stat(logs[0].c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start finds everything in place and applies nothing more.
    start_and_stop(kBinary, {{"XDG_DATA_HOME", (tmp / "data").string()}}, tmp.path(), stop);
    EXPECT_EQ(recorded_migrations(home / "local.db").size(), 46u);
  }
}

TEST(NorvikBinary, FatalStartReportsTheErrorAndExitsWithOne) {
  TempDir tmp;
  const auto home = tmp / "data/norvik";
  std::filesystem::create_directories(tmp / "data");
  { std::ofstream(home) << "not a folder"; }
  // A plain file sits where the home folder belongs. Opening it in this process first yields the
  // very message the executable must print, so the wording is not repeated here.
  auto opened = service::open_database(home);
  ASSERT_FALSE(opened);

  binary_test::NorvikProcess norvik(kBinary, {{"XDG_DATA_HOME", (tmp / "data").string()}}, tmp.path());
  ASSERT_TRUE(norvik.started());
  const auto code = norvik.wait_for_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(norvik.standard_error(), HasSubstr(opened.error().message));
  // The failed start must leave the file in the way untouched.
  EXPECT_EQ(binary_test::read_text(home), "not a folder");
}

TEST(NorvikBinary, NoDataFolderIsFatal) {
  TempDir tmp;
  // An empty optional removes the variable from the child's environment, which differs from
  // setting it to an empty string.
  binary_test::NorvikProcess norvik(kBinary, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, tmp.path());
  ASSERT_TRUE(norvik.started());
  const auto code = norvik.wait_for_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(norvik.standard_error(), HasSubstr("Failed to get the app homedirectory"));
}

// A copy of the executable in its own folder, so a marker can be put beside it.
std::filesystem::path place_executable(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  const auto target = dir / name;
  std::error_code ec;
  // A hard link avoids copying the executable for each case, but it cannot cross file systems, so
  // an error falls back to a real copy.
  std::filesystem::create_hard_link(kBinary, target, ec);
  if (ec) std::filesystem::copy_file(kBinary, target);
  return target;
}

TEST(NorvikBinary, PortableMarkerPutsTheHomeBesideTheExecutable) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> marker;
    bool portable;
  };
  const std::vector<Case> cases = {
      {"marker file", [](const auto& dir) { std::ofstream(dir / "PORTABLE"); }, true},
      {"marker directory", [](const auto& dir) { std::filesystem::create_directory(dir / "PORTABLE"); }, true},
      {"marker link to a file",
       [](const auto& dir) {
         std::ofstream(dir / "elsewhere");
         std::filesystem::create_symlink(dir / "elsewhere", dir / "PORTABLE");
       },
       true},
      {"dangling marker link", [](const auto& dir) { std::filesystem::create_symlink(dir / "gone", dir / "PORTABLE"); },
       false},
      {"lower-case name", [](const auto& dir) { std::ofstream(dir / "portable"); }, false},
      {"no marker", [](const auto&) {}, false},
  };
  // Each case has its own directory, so a marker or database from one cannot decide the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto app = tmp / "app";
    // under the name the build gives it, so its home `norvik` can lie beside it
    const auto executable = place_executable(app, kBinary.filename().string());
    c.marker(app);
    const auto portable_home = app / "norvik";
    const auto data_home = tmp / "data/norvik";
    start_and_stop(executable, {{"XDG_DATA_HOME", (tmp / "data").string()}}, tmp.path());
    // Both places are checked, so a home created in the right place and also in the other one
    // fails. The dangling link counts as no marker, as the link to a real file counts as one.
    EXPECT_EQ(std::filesystem::exists(portable_home / "local.db"), c.portable);
    EXPECT_EQ(std::filesystem::exists(data_home / "local.db"), !c.portable);
  }
}

TEST(NorvikBinary, PortableHomeTakenByTheExecutableIsReported) {
  TempDir tmp;
  const auto app = tmp / "app";
  // With this name the portable home, app/norvik, is the same path as the executable, so the
  // folder cannot be made.
  const auto executable = place_executable(app, "norvik");
  std::ofstream(app / "PORTABLE");
  binary_test::NorvikProcess norvik(executable, {{"XDG_DATA_HOME", (tmp / "data").string()}}, tmp.path());
  ASSERT_TRUE(norvik.started());
  const auto code = norvik.wait_for_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(norvik.standard_error(), HasSubstr("is the executable itself"));
  // The data folder must not appear: a portable home that cannot be used is an error, not a reason
  // to fall back to XDG_DATA_HOME.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

}  // namespace
