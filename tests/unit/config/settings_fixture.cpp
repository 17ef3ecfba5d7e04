/*
 * Gives each settings test a fresh world: a temporary home, a migrated database published
 * process-wide, a service and a frozen dispatcher holding its commands. Tests send commands
 * through call, which blocks until the responder answers, and read or alter rows with raw SQL on
 * the same published database. Change notifications pass through one process-wide callback to
 * whichever service SetUp stored in current_service. The database has to be published before the
 * service is made, because the service takes the published handle.
 */
#include "settings_fixture.hpp"

#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "entity/frame/notifier.hpp"
#include "plugin/config/config_plugin.hpp"
#include "service/config/default_config.hpp"
#include "service/db/database.hpp"
#include "utils/app_handle.hpp"
#include "utils/json/json.hpp"

namespace settings_test {

namespace {

// The notifier's cell is set once per process; it forwards to the service of the running test.
std::mutex current_mutex;
// Guarded by current_mutex, and weak so that this cell does not keep a finished test's service
// alive.
std::weak_ptr<service::ConfigService> current_service;

void forward_data_changed() {
  std::shared_ptr<service::ConfigService> service;
  {
    // The lock covers only the promotion to a shared_ptr. The service is called after it is
    // released, and the local pointer keeps it alive for that call.
    std::lock_guard lock(current_mutex);
    service = current_service.lock();
  }
  if (service) service->spawn_last_modified_update();
}

}  // namespace

std::string Answer::text() const {
  // A rejected string comes back bare, while a resolved one keeps its JSON quotes, so the two can
  // be told apart in an expectation.
  if (!resolved && value.is_string()) return value.get<std::string>();
  return utils::json::to_text(value);
}

std::shared_ptr<service::ConfigService> SettingsTest::make_service(std::string default_text) {
  return service::ConfigService::create(service::db::Handle::published(), std::move(default_text),
                                       stamps_.get_executor(), err_, out_);
}

void SettingsTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvik-settings-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // directory name afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());

  db_files_.emplace(test_support::MigratedDb::create());
  ASSERT_TRUE(service::set_db(std::make_unique<utils::sqlite::Database>(db_files_->take_connection())));

  static std::once_flag registered;
  // The flag is static, so later tests in the process skip the registration. The callback
  // therefore captures nothing and looks up the current service on each call.
  std::call_once(registered, [] { entity::set_data_changed_callback(forward_data_changed); });

  service_ = make_service(std::string(service::config::default_config_text()));
  {
    std::lock_guard lock(current_mutex);
    current_service = service_;
  }
  dispatcher_ = std::make_unique<plugin::Dispatcher>();
  plugin::config_plugin::register_commands(*dispatcher_, service_);
  dispatcher_->freeze();
}

void SettingsTest::TearDown() {
  {
    std::lock_guard lock(current_mutex);
    // Cleared first, so a notification arriving during the teardown finds no service to forward
    // to.
    current_service.reset();
  }
  dispatcher_.reset();
  service::reset_db_for_tests();
  db_files_.reset();
  // The error_code overload reports a failed removal here instead of throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

Answer SettingsTest::call(const std::string& command, const std::string& arguments) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  // Owned by both this frame and the callback: an answer that arrives after the timeout still
  // writes to live memory.
  auto shared = std::make_shared<Shared>();
  plugin::Responder responder(command, [shared](plugin::Responder::Outcome outcome, Json value) {
    std::lock_guard lock(shared->mutex);
    // The first answer wins; a later one is dropped.
    if (!shared->answer) shared->answer = Answer{outcome == plugin::Responder::Outcome::resolved, std::move(value)};
    shared->done.notify_all();
  });
  plugin::Invocation invocation{command, plugin::JsonText{arguments}, std::move(responder)};
  if (!dispatcher_->invoke(invocation)) return Answer{false, plugin::Dispatcher::not_found_text(command)};
  std::unique_lock lock(shared->mutex);
  // The predicate is checked before sleeping, so an answer given synchronously inside invoke is
  // not missed.
  if (!shared->done.wait_for(lock, std::chrono::seconds(20), [&] { return shared->answer.has_value(); })) {
    ADD_FAILURE() << command << " did not answer";
    return Answer{false, "no answer"};
  }
  return *shared->answer;
}

void SettingsTest::exec(const std::string& sql) {
  auto lease = service::get_db().acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  auto done = lease->connection().exec_script(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

std::optional<std::string> SettingsTest::scalar(const std::string& sql) {
  auto lease = service::get_db().acquire();
  EXPECT_TRUE(lease) << lease.error().message;
  // EXPECT only records the failure, so the explicit return is what keeps an empty lease from
  // being used.
  if (!lease) return std::nullopt;
  auto statement = lease->connection().prepare(sql);
  EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
  if (!statement) return std::nullopt;
  auto row = statement->step();
  EXPECT_TRUE(row) << sql;
  // A step error, a missing row and SQL NULL all end as no value; only the step error has also
  // recorded a failure.
  if (!row || !*row || statement->column_is_null(0)) return std::nullopt;
  return statement->column_text(0);
}

std::int64_t SettingsTest::count(const std::string& table) {
  // No result becomes -1, which cannot be confused with the 0 of an empty table.
  return std::stoll(scalar("SELECT count(*) FROM \"" + table + "\"").value_or("-1"));
}

std::optional<std::string> SettingsTest::config_column(const std::string& column) {
  return scalar("SELECT \"" + column + "\" FROM \"config\"");
}

void SettingsTest::remove_row() { exec(R"(DELETE FROM "config")"); }

void SettingsTest::refuse_config_updates() {
  // The trigger fires per row, so an UPDATE that matches no row still succeeds. ABORT undoes the
  // statement that raised it.
  exec(R"(CREATE TRIGGER "refuse_config" BEFORE UPDATE ON "config" BEGIN SELECT RAISE(ABORT, 'refused'); END)");
}

std::size_t SettingsTest::run_stamps() {
  // An io_context that ran out of work stays stopped, and poll would then return 0 without running
  // newly queued handlers.
  stamps_.restart();
  return stamps_.poll();
}

}  // namespace settings_test
