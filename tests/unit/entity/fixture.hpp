#pragma once
// Shared pieces of the entity tests: a migrated local.db, raw SQL "written by other means", the
// statements the layer issues, and a process-wide count of data-changed notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "entity/entity.hpp"
#include "support/migrated_db.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"

namespace utils {
inline void PrintTo(const DateTime& value, std::ostream* out) { *out << time::format_json(value); }
}  // namespace utils

namespace entity_test {

// 2025-03-17T08:05:09Z.
inline constexpr std::int64_t k20250317_080509 = 1742198709;
inline utils::DateTime at(std::int64_t seconds = k20250317_080509, std::uint32_t nanos = 0) {
  return utils::DateTime(seconds, nanos);
}

// Runs raw SQL and fails the test on an error.
inline void sql(utils::sqlite::Connection& connection, const std::string& text) {
  auto done = connection.exec_script(text);
  ASSERT_TRUE(done) << text << ": " << done.error().message;
}

// The first column of the first row of a query, as text ("NULL" for NULL).
inline std::string scalar(utils::sqlite::Connection& connection, const std::string& text) {
  auto statement = connection.prepare(text);
  if (!statement) return "prepare failed: " + statement.error().message;
  auto row = statement->step();
  if (!row || !*row) return "no row";
  if (statement->column_is_null(0)) return "NULL";
  return statement->column_text(0);
}

// Statements started on a connection while the recorder lives.
class StatementLog {
 public:
  explicit StatementLog(utils::sqlite::Connection& connection) : connection_(connection) {
    connection_.set_trace([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
    });
  }
  ~StatementLog() { connection_.set_trace({}); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(texts_, {});
  }

 private:
  utils::sqlite::Connection& connection_;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Notifications of the process-wide notifier, counted by the one callback the tests register; a
// test may add an action the callback runs too.
struct Notifications {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::function<void()> action;
};
inline Notifications& notifications() {
  static Notifications state;
  static std::once_flag once;
  std::call_once(once, [] {
    entity::set_data_changed_callback([] {
      state.count.fetch_add(1);
      std::function<void()> action;
      {
        std::lock_guard lock(state.mutex);
        action = state.action;
      }
      if (action) action();
    });
  });
  return state;
}
inline int notification_count() { return notifications().count.load(); }

class EntityDb : public ::testing::Test {
 protected:
  test_support::MigratedDb db = test_support::MigratedDb::create();
  utils::sqlite::Connection& conn() { return db.connection(); }
};

}  // namespace entity_test
