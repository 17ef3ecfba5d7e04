#pragma once
// A fresh local.db per test (a copy of one migrated file, plus any fault-injecting triggers the test
// adds before the application opens it), published as the process's database, and a dispatcher
// with the record commands registered. Calls go through the dispatcher with real JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/dispatcher.hpp"
#include "support/service_db.hpp"
#include "utils/log.hpp"

namespace records_test {

using Json = nlohmann::ordered_json;

struct Reply {
  bool resolved = false;
  Json value;  // the reply, or the rejection text as a JSON string

  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Statements run on the copy before the services open it (triggers that make a write fail).
  virtual std::vector<std::string> triggers() const { return {}; }

  // Invokes a command with this JSON text and waits (at most 10 s) for its answer.
  Reply call(const std::string& name, const std::string& arguments);
  Reply call(const std::string& name, const Json& arguments) { return call(name, arguments.dump()); }

  // The value of a resolved call; fails the test otherwise.
  Json ok(const std::string& name, const Json& arguments);
  // The text of a rejected call, checked to be logged once as an Error on "app" with that exact
  // text; fails the test when the call resolved.
  std::string rejected(const std::string& name, const Json& arguments);
  // The text of a call refused before its handler ran: nothing is logged for it.
  std::string refused(const std::string& name, const Json& arguments);

  // Rows of a query on the test's database, each an object of its columns (INTEGER, REAL, TEXT
  // and NULL as JSON; a BLOB as {"blob": hex}).
  std::vector<Json> rows(const std::string& sql);
  Json one(const std::string& sql);
  std::int64_t count(const std::string& sql);
  void exec(const std::string& sql);

  // A session node made through the session service (group found or created).
  std::string make_node(const std::string& name, const std::string& group, std::int16_t type,
                        std::optional<std::string> icon = std::nullopt);

  plugin::Dispatcher& dispatcher() { return *dispatcher_; }
  const entry::Services& services() const { return db_->services(); }
  utils::sqlite::Database& database() { return db_->database(); }
  utils::log::Capture& log() { return *capture_; }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  std::optional<test_support::ServiceDb> db_;
  std::unique_ptr<plugin::Dispatcher> dispatcher_;
  std::unique_ptr<utils::log::Capture> capture_;
};

// Whether `text` is a lower-case hyphenated UUID v4.
bool is_uuid_v4(const std::string& text);

}  // namespace records_test
