#include <sys/stat.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "unit/home/fresh_process.hpp"
#include "unit/home/scratch.hpp"
#include "utils/app_handle.hpp"
#include "utils/log.hpp"
#include "utils/logging/logging.hpp"
#include "utils/logging/purge.hpp"

namespace {

using namespace std::chrono;
using utils::log::Level;
using utils::log::Record;

// Twelve hours ahead of UTC all year, so a local date taken in UTC by mistake is off by one.
constexpr const char* kZone = "<+12>-12";

// 2026-12-14 10:00 local time (2026-12-13 22:00 UTC). Static: the logger keeps using it.
const utils::time::FixedClock fixed_clock(
    utils::DateTime::from_unix_seconds(duration_cast<seconds>((sys_days{2026y / 12 / 13} + 22h).time_since_epoch()).count()));

void use_fixed_zone(scratch::EnvGuard& env) {
  env.set("TZ", kZone);
  ::tzset();
}

TEST(LogPurge, KeepsTheLastWeekAndEverythingItDidNotName) {
  scratch::EnvGuard env;
  use_fixed_zone(env);
  scratch::TempDir tmp;
  const auto logs = tmp / "logs";
  std::filesystem::create_directory(logs);

  struct Entry {
    std::string name;
    bool deleted;
  };
  const std::vector<Entry> files = {
      {"2026-12-06.log", true},      // one day before the cut-off
      {"2024-02-29.log", true},      // a real leap day
      {"2026-12-07.log", false},     // the cut-off itself
      {"2026-12-13.log", false},
      {"2026-12-14.log", false},
      {"notes.log", false},
      {"2026-12-01.LOG", false},
      {"2026-12-01.log.bak", false},
      {".log", false},
      {"2026-02-30.log", false},     // no such date
      {"2026-12-01.log.log", false}, // the suffix is removed once
      {"x2026-12-01.log", false},
  };
  for (const Entry& f : files) scratch::write_file(logs / f.name, "old\n");
  // A directory with a dated name is neither deleted nor entered.
  std::filesystem::create_directory(logs / "2020-01-01.log");
  scratch::write_file(logs / "2020-01-01.log" / "2019-01-01.log", "nested\n");
  // Links are followed: a link to a file counts as a file (the link goes, its target stays),
  // a link to a directory does not.
  scratch::write_file(tmp / "target", "kept\n");
  std::filesystem::create_directory_symlink(tmp.path(), logs / "2026-11-01.log");
  std::filesystem::create_symlink(tmp / "target", logs / "2026-11-02.log");

  utils::logging::purge_old_logs(logs, fixed_clock.now());

  for (const Entry& f : files) EXPECT_EQ(std::filesystem::exists(logs / f.name), !f.deleted) << f.name;
  EXPECT_TRUE(std::filesystem::exists(logs / "2020-01-01.log" / "2019-01-01.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "2026-11-01.log"));
  EXPECT_FALSE(std::filesystem::is_symlink(logs / "2026-11-02.log"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "target"));
}

TEST(LogPurge, MissingFolderIsNotAnError) {
  scratch::TempDir tmp;
  utils::logging::purge_old_logs(tmp / "absent", fixed_clock.now());
  EXPECT_FALSE(std::filesystem::exists(tmp / "absent"));
}

TEST(LogSetUp, FailuresBeforeInstallingLeaveNothingBehind) {
  scratch::TempDir tmp;
  scratch::EnvGuard env;
  env.set("XDG_DATA_HOME", tmp.path().string());

  utils::set_app_handle(nullptr);
  auto no_home = utils::logging::init_logging(fixed_clock);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().message, "failed to get the app home dir");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // `logs` taken by a regular file: the day's file cannot be opened, and the text says why.
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());
  std::filesystem::create_directory(tmp / "norvik");
  scratch::write_file(tmp / "norvik/logs", "");
  auto blocked = utils::logging::init_logging(fixed_clock);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message, ::testing::HasSubstr("Not a directory"));
  utils::set_app_handle(nullptr);
}

TEST(LogCapture, SeesEveryRecordWhileAlive) {
  utils::log::write("before", Level::Info, "not seen");
  std::vector<Record> seen;
  {
    utils::log::Capture capture;
    utils::log::debug("Norvik::service", "debug {}", 1);
    utils::log::info("app", "info {}", "x");
    utils::log::error("app::ssh", "error");
    seen = capture.records();
    EXPECT_THAT(capture.messages("app", Level::Info), ::testing::ElementsAre("info x"));
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(Record{"Norvik::service", Level::Debug, "debug 1"},
                                           Record{"app", Level::Info, "info x"},
                                           Record{"app::ssh", Level::Error, "error"}));
}

TEST(LogRouting, OnlyAppTargetsAtInfoOrAbove) {
  struct Case {
    const char* target;
    Level level;
    bool written;
  };
  const std::vector<Case> cases = {
      {"app", Level::Info, true},          {"app", Level::Warn, true},
      {"app", Level::Error, true},         {"app::x", Level::Info, true},
      {"app::x::y", Level::Error, true},   {"app", Level::Debug, false},
      {"app", Level::Trace, false},        {"app::x", Level::Debug, false},
      {"apple", Level::Error, false},      {"app:x", Level::Error, false},
      {"Norvik::service", Level::Error, false}, {"Norvik::app", Level::Error, false},
      {"", Level::Error, false},           {"APP", Level::Error, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::logging::reaches_file(c.target, c.level), c.written)
        << c.target << " " << utils::log::level_name(c.level);
  }
}

class LogFile : public ::testing::Test {
 protected:
  fresh_process::ChildResult run_child() {
    return fresh_process::run_current_test({{"XDG_DATA_HOME", tmp.path().string()}, {"TZ", kZone}});
  }
  std::filesystem::path day_file() const { return tmp / "norvik/logs/2026-12-14.log"; }

  scratch::TempDir tmp;
};

TEST_F(LogFile, WritesAppRecordsAsLinesInAPrivateFile) {
  if (!fresh_process::in_child()) {
    std::filesystem::create_directories(tmp / "norvik/logs");
    scratch::write_file(tmp / "norvik/logs/2026-12-06.log", "old\n");
    auto child = run_child();
    ASSERT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(scratch::read_file(day_file()),
              "2026-12-14 10:00:00 INFO - one\n"
              "2026-12-14 10:00:00 WARN - two\n"
              "2026-12-14 10:00:00 ERROR - three\n"
              "2026-12-14 10:00:00 INFO - 中文 line\n");
    EXPECT_EQ(scratch::mode_of(day_file()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "norvik/logs/2026-12-06.log"));
    return;
  }
  ::umask(0);
  const auto home = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "norvik";
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());
  ASSERT_TRUE(utils::logging::init_logging(fixed_clock));
  utils::log::info("app", "one");
  utils::log::warn("app::x", "two");
  utils::log::error("app", "three");
  utils::log::info("Norvik::service", "module");
  utils::log::debug("app", "debug");
  utils::log::info("app::x", "中文 line");

  // A second set-up purges and opens as the first did, then refuses to install.
  scratch::write_file(home / "logs/2026-12-01.log", "old\n");
  auto again = utils::logging::init_logging(fixed_clock);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a logger is already installed");
  EXPECT_FALSE(std::filesystem::exists(home / "logs/2026-12-01.log"));
  utils::log::info("Norvik", "still one logger");
}

TEST_F(LogFile, MissingFoldersArePrivate) {
  if (!fresh_process::in_child()) {
    auto child = run_child();
    ASSERT_TRUE(child.passed()) << child.output;
    EXPECT_EQ(scratch::mode_of(tmp / "norvik"), 0700u);
    EXPECT_EQ(scratch::mode_of(tmp / "norvik/logs"), 0700u);
    EXPECT_TRUE(std::filesystem::exists(day_file()));
    return;
  }
  ::umask(0);
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());
  ASSERT_TRUE(utils::logging::init_logging(fixed_clock));
}

TEST_F(LogFile, ASecondStartTheSameDayAppends) {
  if (!fresh_process::in_child()) {
    for (const char* line : {"first start", "second start"}) {
      auto child = fresh_process::run_current_test(
          {{"XDG_DATA_HOME", tmp.path().string()}, {"TZ", kZone}, {"NORVIK_TEST_LINE", line}});
      ASSERT_TRUE(child.passed()) << child.output;
    }
    EXPECT_EQ(scratch::read_file(day_file()),
              "2026-12-14 10:00:00 INFO - first start\n"
              "2026-12-14 10:00:00 INFO - second start\n");
    return;
  }
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());
  ASSERT_TRUE(utils::logging::init_logging(fixed_clock));
  utils::log::info("app", "{}", std::getenv("NORVIK_TEST_LINE"));
}

}  // namespace
