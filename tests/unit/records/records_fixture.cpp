#include "unit/records/records_fixture.hpp"

#include <fmt/format.h>

#include <regex>
#include <stdexcept>

#include "plugin/session/docker_session_plugin.hpp"
#include "plugin/env/env_var_plugin.hpp"
#include "plugin/history/history_cmd_plugin.hpp"
#include "plugin/history/shortcut_cmd_plugin.hpp"
#include "plugin/session/local_session_plugin.hpp"
#include "plugin/session/rdp_session_plugin.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "plugin/session/telnet_session_plugin.hpp"
#include "service/session/session_service.hpp"
#include "service/session/ssh_session_service.hpp"
#include "support/migrated_db.hpp"
#include "unit/dispatch/calls.hpp"

namespace records_test {
namespace {

// Migrating takes far longer than copying, so every test starts from a copy of one migrated file.
const std::filesystem::path& migrated_template() {
  static test_support::MigratedDb migrated = [] {
    auto db = test_support::MigratedDb::create();
    (void)db.take_connection();  // closed here; the file stays with the object
    return db;
  }();
  return migrated.file();
}

std::filesystem::path private_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvik-records-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string hex(const utils::sqlite::Blob& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

void RecordsTest::SetUp() {
  directory_ = private_directory();
  const auto file = directory_ / "local.db";
  std::filesystem::copy_file(migrated_template(), file);
  auto connection = test_support::open_like_app(file);
  ASSERT_TRUE(connection) << connection.error().message;
  for (const auto& statement : triggers()) {
    auto done = connection->exec_script(statement);
    ASSERT_TRUE(done) << done.error().message;
  }
  db_.emplace(std::move(*connection));
  dispatcher_ = std::make_unique<plugin::Dispatcher>();
  plugin::telnet_session_plugin::register_commands(*dispatcher_, db_->services().telnet_sessions);
  plugin::docker_session_plugin::register_commands(*dispatcher_, db_->services().docker_sessions);
  plugin::rdp_session_plugin::register_commands(*dispatcher_, db_->services().rdp_sessions);
  plugin::local_session_plugin::register_commands(*dispatcher_, db_->services().local_shells);
  plugin::env_var_plugin::register_commands(*dispatcher_, db_->services().env_vars);
  plugin::sftp_plugin::register_commands(
      *dispatcher_, std::make_shared<service::SftpService>(
                        db_->handle(), std::make_shared<tty::sftp_manager::SftpManager>(),
                        std::make_shared<service::SshSessionRecordSource>(db_->handle())));
  plugin::history_cmd_plugin::register_commands(*dispatcher_, db_->services().history_cmds);
  plugin::shortcut_cmd_plugin::register_commands(
      *dispatcher_, db_->services().shortcut_cmds,
      std::make_shared<service::SearchService>(db_->handle(), std::make_shared<tty::ShellManager>()));
  capture_ = std::make_unique<utils::log::Capture>();
}

void RecordsTest::TearDown() {
  capture_.reset();
  dispatcher_.reset();
  db_.reset();
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

Reply RecordsTest::call(const std::string& name, const std::string& arguments) {
  auto answer = norvik_test::call(*dispatcher_, name, arguments);
  if (!answer) {
    ADD_FAILURE() << name << " gave no answer in time";
    return {};
  }
  return Reply{answer->resolved(), answer->value};
}

Json RecordsTest::ok(const std::string& name, const Json& arguments) {
  Reply reply = call(name, arguments);
  EXPECT_TRUE(reply.resolved) << name << " " << arguments.dump() << " rejected: " << reply.error();
  return reply.value;
}

std::string RecordsTest::rejected(const std::string& name, const Json& arguments) {
  capture_->clear();
  Reply reply = call(name, arguments);
  EXPECT_FALSE(reply.resolved) << name << " resolved with " << reply.value.dump();
  const std::string text = reply.error();
  EXPECT_EQ(capture_->messages("app", utils::log::Level::Error), std::vector<std::string>{text})
      << name << ": the failure is logged once on \"app\" as its text alone";
  return text;
}

std::string RecordsTest::refused(const std::string& name, const Json& arguments) {
  capture_->clear();
  Reply reply = call(name, arguments);
  EXPECT_FALSE(reply.resolved) << name << " resolved with " << reply.value.dump();
  EXPECT_TRUE(capture_->messages("app", utils::log::Level::Error).empty()) << name << ": an argument error is not logged";
  return reply.error();
}

std::vector<Json> RecordsTest::rows(const std::string& sql) {
  std::vector<Json> out;
  auto lease = db_->database().acquire();
  if (!lease) {
    ADD_FAILURE() << lease.error().message;
    return out;
  }
  auto statement = lease->connection().prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().message;
    return out;
  }
  for (;;) {
    auto more = statement->step();
    if (!more) {
      ADD_FAILURE() << sql << ": " << more.error().message;
      return out;
    }
    if (!*more) return out;
    Json row = Json::object();
    for (int c = 0; c < statement->column_count(); ++c) {
      const std::string name = statement->column_name(c);
      switch (statement->column_type(c)) {
        case utils::sqlite::ColumnType::Null: row[name] = nullptr; break;
        case utils::sqlite::ColumnType::Integer: row[name] = statement->column_int64(c); break;
        case utils::sqlite::ColumnType::Float: row[name] = statement->column_double(c); break;
        case utils::sqlite::ColumnType::Text: row[name] = statement->column_text(c); break;
        case utils::sqlite::ColumnType::Blob: row[name] = Json{{"blob", hex(statement->column_blob(c))}}; break;
      }
    }
    out.push_back(std::move(row));
  }
}

Json RecordsTest::one(const std::string& sql) {
  auto found = rows(sql);
  EXPECT_EQ(found.size(), 1u) << sql;
  return found.empty() ? Json() : found.front();
}

std::int64_t RecordsTest::count(const std::string& sql) {
  Json row = one(sql);
  return row.empty() ? -1 : row.begin()->get<std::int64_t>();
}

void RecordsTest::exec(const std::string& sql) {
  auto lease = db_->database().acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  auto done = lease->connection().exec_script(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

std::string RecordsTest::make_node(const std::string& name, const std::string& group, std::int16_t type,
                                   std::optional<std::string> icon) {
  service::SessionDto dto{.session_name = name, .group_name = group, .type = type, .order = std::nullopt,
                          .icon = std::move(icon), .temp = std::nullopt};
  auto id = service::create_session_node(db_->database(), dto);
  EXPECT_TRUE(id) << id.error().message;
  return id ? *id : std::string();
}

bool is_uuid_v4(const std::string& text) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, pattern);
}

}  // namespace records_test
