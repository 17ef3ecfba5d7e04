#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "main/startup/startup.hpp"
#include "migration/runner.hpp"
#include "service/db/database.hpp"
#include "unit/home/fresh_process.hpp"
#include "unit/home/scratch.hpp"
#include "utils/log.hpp"
#include "utils/logging/purge.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using utils::log::Level;
using utils::log::Record;

std::int64_t count_rows(const char* sql) {
  auto lease = service::get_db().acquire();
  EXPECT_TRUE(lease) << lease.error().message;
  auto statement = lease->connection().prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message;
  auto row = statement->step();
  EXPECT_TRUE(row && *row);
  return statement->column_int64(0);
}

bool database_published() {
  try {
    service::get_db();
    return true;
  } catch (const utils::Error&) {
    return false;
  }
}

// Fakes of the optional steps that note their turn and whether the database was published then.
struct StepLog {
  std::vector<std::string> ran;

  startup::OptionalStep step(std::string name, utils::Result<void> result = {}) {
    return [this, name, result] {
      ran.push_back(name + (database_published() ? "" : " (no database)"));
      return result;
    };
  }
};

TEST(OptionalSteps, RunInOrderAndLogFailuresAsTheirText) {
  struct Case {
    const char* name;
    std::vector<bool> present;                 // 9, 10, 11, 12
    std::vector<std::string> failing;          // step names that fail with their own name
    std::vector<std::string> expected_run;
    std::vector<std::string> expected_errors;  // Error messages on "app", in order
  };
  const std::vector<Case> cases = {
      {"all succeed", {true, true, true, true}, {}, {"9", "10", "11", "12"}, {}},
      {"failures do not stop the rest",
       {true, true, true, true},
       {"9", "11"},
       {"9", "10", "11", "12"},
       {"9", "11"}},
      {"empty steps are skipped", {false, true, false, true}, {"12"}, {"10", "12"}, {"12"}},
      {"no steps at all", {false, false, false, false}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    auto make = [&](const std::string& name, bool present) -> startup::OptionalStep {
      if (!present) return {};
      const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
      return [&ran, name, fails]() -> utils::Result<void> {
        ran.push_back(name);
        if (fails) return utils::fail(name);
        return {};
      };
    };
    startup::OptionalSteps steps{make("9", c.present[0]), make("10", c.present[1]), make("11", c.present[2]),
                                 make("12", c.present[3])};
    utils::log::Capture capture;
    startup::run_optional_steps(steps);
    EXPECT_EQ(ran, c.expected_run);
    EXPECT_EQ(capture.messages("app", Level::Error), c.expected_errors);
    EXPECT_EQ(capture.records().size(), c.expected_errors.size()) << "nothing else is logged";
  }
}

TEST(OptionalSteps, AThrowingStepIsLoggedLikeAFailure) {
  startup::OptionalSteps steps;
  steps.load_default_config = []() -> utils::Result<void> { throw utils::Error("数据库未初始化"); };
  steps.register_data_changed = []() -> utils::Result<void> { throw std::runtime_error("bad thing"); };
  bool last_ran = false;
  steps.check_command_catalogue = [&]() -> utils::Result<void> {
    last_ran = true;
    return {};
  };
  utils::log::Capture capture;
  startup::run_optional_steps(steps);
  EXPECT_TRUE(last_ran);
  EXPECT_THAT(capture.messages("app", Level::Error), ElementsAre("数据库未初始化", "bad thing"));
}

class Startup : public ::testing::Test {
 protected:
  fresh_process::ChildResult run_child() {
    return fresh_process::run_current_test({{"XDG_DATA_HOME", (tmp / "data").string()}, {"HOME", std::nullopt}});
  }
  std::filesystem::path home() const { return tmp / "data/norvik"; }
  static std::filesystem::path child_home() { return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "norvik"; }

  scratch::TempDir tmp;
};

TEST_F(Startup, FreshHomeGetsDatabaseSchemaAndLog) {
  if (!fresh_process::in_child()) {
    const std::string day_before = utils::logging::log_file_name(utils::time::system_clock().now());
    auto child = run_child();
    const std::string day_after = utils::logging::log_file_name(utils::time::system_clock().now());
    ASSERT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(scratch::mode_of(tmp / "data"), 0700u) << "missing parents are created private too";
    EXPECT_EQ(scratch::mode_of(home()), 0700u);
    EXPECT_EQ(scratch::mode_of(home() / "logs"), 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(home() / "local.db"));
    EXPECT_EQ(scratch::mode_of(home() / "local.db"), 0600u);
    auto log_file = home() / "logs" / day_after;
    if (!std::filesystem::exists(log_file)) log_file = home() / "logs" / day_before;
    const std::string log = scratch::read_file(log_file);
    EXPECT_THAT(log, HasSubstr(" ERROR - settings row failed\n"));
    EXPECT_THAT(log, HasSubstr(" ERROR - catalogue failed\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("数据库连接已关闭"))) << "module records stay out of the file";
    return;
  }
  ::umask(022);
  StepLog steps;
  utils::log::Capture capture;
  auto started = startup::setup_app(
      std::make_shared<utils::HeadlessAppHandle>(),
      {steps.step("settings", utils::fail("settings row failed")), steps.step("data-changed"),
       steps.step("cmd_version"), steps.step("catalogue", utils::fail("catalogue failed"))});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_THAT(steps.ran, ElementsAre("settings", "data-changed", "cmd_version", "catalogue"));
  EXPECT_THAT(capture.messages("app", Level::Error), ElementsAre("settings row failed", "catalogue failed"));
  EXPECT_EQ(count_rows(R"(SELECT count(*) FROM "seaql_migrations")"), 46);
  {
    // The journal exists only while a write is under way: look at it then.
    auto lease = service::get_db().acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->connection().exec_script(R"(BEGIN; CREATE TABLE "journal_probe" ("v" integer);)"));
    EXPECT_EQ(scratch::mode_of(child_home() / "local.db-journal"), 0600u);
    ASSERT_TRUE(lease->connection().exec("ROLLBACK"));
  }

  capture.clear();
  startup::close_database_at_exit();
  EXPECT_THAT(capture.records(), ElementsAre(Record{"Norvik::service", Level::Info, "数据库连接已关闭"}));
  capture.clear();
  startup::close_database_at_exit();
  EXPECT_THAT(capture.records(), ElementsAre(Record{"Norvik", Level::Error, "close database error: Disconnected"}));
}

TEST_F(Startup, AnExistingHomeOpenToOthersIsMadePrivate) {
  if (!fresh_process::in_child()) {
    std::filesystem::create_directories(home() / "logs");
    scratch::write_file(home() / "local.db", "");
    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home() / "logs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home() / "local.db").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((tmp / "data").c_str(), 0755), 0);
    auto child = run_child();
    ASSERT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(scratch::mode_of(home()), 0700u);
    EXPECT_EQ(scratch::mode_of(home() / "logs"), 0700u);
    EXPECT_EQ(scratch::mode_of(home() / "local.db"), 0600u);
    EXPECT_EQ(scratch::mode_of(tmp / "data"), 0755u) << "a parent the application did not make is left alone";
    return;
  }
  ::umask(022);
  auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(), {{}, {}, {}, {}});
  ASSERT_TRUE(started) << started.error().message;
}

TEST_F(Startup, LogsTakenByAFileStartsWithoutALog) {
  if (!fresh_process::in_child()) {
    std::filesystem::create_directories(home());
    scratch::write_file(home() / "logs", "not a folder\n");
    auto child = run_child();
    ASSERT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(scratch::read_file(home() / "logs"), "not a folder\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(home() / "local.db"));
    return;
  }
  StepLog steps;
  utils::log::Capture capture;
  auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(), {steps.step("settings"), {}, {}, {}});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_THAT(steps.ran, ElementsAre("settings"));
  const auto errors = capture.messages("app", Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Not a directory"));
}

TEST_F(Startup, FatalStepsStopBeforeAnythingIsPublished) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& home)> prepare;
    std::function<std::string(const std::filesystem::path& home)> expected_text;
  };
  // Both cases run in the same kind of fresh child; which one is chosen by NORVIK_TEST_CASE.
  const std::vector<Case> cases = {
      {"home is a regular file",
       [](const auto& home) {
         std::filesystem::create_directories(home.parent_path());
         scratch::write_file(home, "x");
       },
       [](const auto& home) {
         auto opened = service::open_database(home);
         return opened ? std::string("opened") : opened.error().message;
       }},
      {"database records a migration the program does not know",
       [](const auto& home) {
         std::filesystem::create_directories(home);
         auto connection = utils::sqlite::Connection::open((home / "local.db").string());
         ASSERT_TRUE(connection);
         ASSERT_TRUE(connection->exec(std::string(migration::kCreateMigrationTable)));
         ASSERT_TRUE(connection->exec(R"(INSERT INTO "seaql_migrations" VALUES ('m29990101_000001_future', 0))"));
       },
       [](const auto&) {
         return std::string("Migration file of version 'm29990101_000001_future' is missing, this migration has "
                            "been applied but its file is missing");
       }},
  };
  if (!fresh_process::in_child()) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      scratch::TempDir dir;
      const auto case_home = dir / "data/norvik";
      cases[i].prepare(case_home);
      auto child = fresh_process::run_current_test(
          {{"XDG_DATA_HOME", (dir / "data").string()}, {"NORVIK_TEST_CASE", std::to_string(i)}});
      EXPECT_TRUE(child.passed()) << child.output;
    }
    return;
  }
  const Case& c = cases.at(std::stoul(std::getenv("NORVIK_TEST_CASE")));
  StepLog steps;
  auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(),
                                    {steps.step("9"), steps.step("10"), steps.step("11"), steps.step("12")});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, c.expected_text(child_home()));
  EXPECT_TRUE(steps.ran.empty());
  EXPECT_FALSE(database_published());
}

}  // namespace
