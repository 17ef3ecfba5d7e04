#pragma once
// Every test here runs the commands the way the UI does: JSON argument text through the one
// dispatcher, on a fresh local.db made by the real migrations, in a private HOME whose daily log is
// the real one. Start-up (log, notifier) runs once per process; each test gets its own database.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/dispatcher.hpp"
#include "support/migrated_db.hpp"
#include "unit/dispatch/calls.hpp"

namespace sessions_test {

using Json = nlohmann::ordered_json;
using Cell = std::optional<std::string>;  // one column of a raw row; NULL as nullopt
using Rows = std::vector<std::vector<Cell>>;

// Notifications seen since the process started.
int notifications();

// A plain secret a test hands to a command: at the end of the run neither the daily log nor any
// rejection text may contain it.
void remember_secret(std::string secret);

plugin::Dispatcher& dispatcher();

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs before the application takes the file over (triggers for fault injection).
  virtual void prepare_file(const std::string& /*path*/) {}

  // The answer of one call; fails the test when none comes.
  norvik_test::Answer call(const std::string& name, const std::string& json);
  // A call that must resolve; gives its value.
  Json ok(const std::string& name, const std::string& json);
  // A call that must reject; gives its text.
  std::string err(const std::string& name, const std::string& json);

  // Raw SQL on the application's connection, for fixtures and for looking at what was stored.
  void sql(const std::string& statement);
  Rows rows(const std::string& query);
  Cell scalar(const std::string& query);
  std::int64_t count(const std::string& table);

 private:
  std::optional<test_support::MigratedDb> db_;
};

// The JSON text of a value, for building arguments.
std::string text(const Json& value);

}  // namespace sessions_test
