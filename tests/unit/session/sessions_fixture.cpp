#include "unit/session/sessions_fixture.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "entity/frame/notifier.hpp"
#include "main/entry/services.hpp"
#include "main/startup/startup.hpp"
#include "plugin/session/group_plugin.hpp"
#include "plugin/session/login_credentials_plugin.hpp"
#include "plugin/session/session_plugin.hpp"
#include "plugin/session/ssh_session_plugin.hpp"
#include "service/db/database.hpp"
#include "utils/app_handle.hpp"
#include "utils/runtime.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace sessions_test {

namespace {

std::atomic<int> notified{0};
std::mutex secrets_mutex;
std::vector<std::string> secrets;
std::vector<std::string> rejections;

class SessionsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvik-sessions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    startup::OptionalSteps steps;
    steps.register_data_changed = [] {
      entity::set_data_changed_callback([] { notified.fetch_add(1); });
      return utils::Result<void>();
    };
    auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(), steps);
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }

  void TearDown() override {
    // Whatever a test stored as a plain secret never reaches the daily log or a rejection text.
    std::string log;
    const auto logs = home_ / "data" / "norvik" / "logs";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::lock_guard lock(secrets_mutex);
    for (const auto& secret : secrets) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the daily log: " << secret;
      for (const auto& text : rejections)
        EXPECT_EQ(text.find(secret), std::string::npos) << "secret in the rejection " << text;
    }
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionsEnvironment);

}  // namespace

int notifications() { return notified.load(); }

void remember_secret(std::string secret) {
  std::lock_guard lock(secrets_mutex);
  secrets.push_back(std::move(secret));
}

plugin::Dispatcher& dispatcher() {
  static plugin::Dispatcher* instance = [] {
    static const entry::Services services;
    auto* d = new plugin::Dispatcher(utils::runtime::executor());
    plugin::session_plugin::register_commands(*d, services.sessions);
    plugin::group_plugin::register_commands(*d, services.groups);
    plugin::ssh_session_plugin::register_commands(*d, services.ssh_sessions);
    plugin::login_credentials_plugin::register_commands(*d, services.login_credentials);
    d->freeze();
    return d;
  }();
  return *instance;
}

void SessionsTest::SetUp() {
  db_.emplace(test_support::MigratedDb::create());
  prepare_file(db_->file().string());
  service::reset_db_for_tests();
  auto published = service::set_db(std::make_unique<utils::sqlite::Database>(db_->take_connection()));
  ASSERT_TRUE(published.has_value()) << published.error().message;
}

void SessionsTest::TearDown() {
  (void)service::close_db();
  service::reset_db_for_tests();
  db_.reset();
}

norvik_test::Answer SessionsTest::call(const std::string& name, const std::string& json) {
  auto answer = norvik_test::call(dispatcher(), name, json);
  if (!answer) {
    ADD_FAILURE() << name << " gave no answer";
    return {plugin::Responder::Outcome::rejected, Json("no answer"), {}};
  }
  if (answer->rejected()) {
    std::lock_guard lock(secrets_mutex);
    rejections.push_back(answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump());
  }
  return *answer;
}

Json SessionsTest::ok(const std::string& name, const std::string& json) {
  auto answer = call(name, json);
  EXPECT_TRUE(answer.resolved()) << name << " " << json << " rejected: " << answer.value.dump();
  return answer.value;
}

std::string SessionsTest::err(const std::string& name, const std::string& json) {
  auto answer = call(name, json);
  EXPECT_TRUE(answer.rejected()) << name << " " << json << " resolved: " << answer.value.dump();
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

void SessionsTest::sql(const std::string& statement) {
  auto lease = service::get_db().acquire();
  ASSERT_TRUE(lease.has_value()) << lease.error().message;
  // One transaction: a fixture of many rows costs one sync, not one per row.
  auto done = lease->connection().exec_script("BEGIN;" + statement + ";COMMIT;");
  ASSERT_TRUE(done.has_value()) << done.error().message << " in " << statement;
}

Rows SessionsTest::rows(const std::string& query) {
  Rows out;
  auto lease = service::get_db().acquire();
  EXPECT_TRUE(lease.has_value());
  if (!lease) return out;
  auto statement = lease->connection().prepare(query);
  EXPECT_TRUE(statement.has_value()) << statement.error().message << " in " << query;
  if (!statement) return out;
  for (;;) {
    auto more = statement->step();
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) break;
    std::vector<Cell> row;
    for (int c = 0; c < statement->column_count(); ++c) {
      if (statement->column_is_null(c))
        row.emplace_back();
      else
        row.emplace_back(statement->column_text(c));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Cell SessionsTest::scalar(const std::string& query) {
  auto found = rows(query);
  if (found.empty() || found.front().empty()) return std::nullopt;
  return found.front().front();
}

std::int64_t SessionsTest::count(const std::string& table) {
  return std::stoll(scalar("SELECT COUNT(*) FROM \"" + table + "\"").value_or("0"));
}

std::string text(const Json& value) { return value.dump(); }

}  // namespace sessions_test
