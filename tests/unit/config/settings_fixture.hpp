#pragma once
// A migrated local.db published as the process's database, a settings service over it and the
// real dispatcher with the settings commands. Stamps go to an executor that only runs when a test
// runs it, so no background write outlives the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/io_context.hpp>

#include "plugin/dispatcher.hpp"
#include "service/config/config_service.hpp"
#include "support/migrated_db.hpp"
#include "utils/log.hpp"

namespace settings_test {

using Json = nlohmann::ordered_json;

struct Answer {
  bool resolved = false;
  Json value;
  // Compact JSON text of the value (a rejection: the text itself).
  std::string text() const;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A command through the dispatcher, carrying `arguments` as the page's JSON text.
  Answer call(const std::string& command, const std::string& arguments = "{}");

  // Raw SQL on the published connection: rows "written by other means".
  void exec(const std::string& sql);
  // The first column of the first row; none for SQL NULL or no row.
  std::optional<std::string> scalar(const std::string& sql);
  std::int64_t count(const std::string& table);
  // The settings row's column as stored.
  std::optional<std::string> config_column(const std::string& column);
  // Deletes the settings row.
  void remove_row();
  // Makes every update of `config` fail with "refused".
  void refuse_config_updates();

  std::vector<std::string> errors_logged() const { return capture_.messages("app", utils::log::Level::Error); }
  std::vector<std::string> service_info() const {
    return capture_.messages("Norvik::service::config_service", utils::log::Level::Info);
  }

  // Runs the stamps queued so far; answers how many ran.
  std::size_t run_stamps();

  std::shared_ptr<service::ConfigService> make_service(std::string default_text);

  std::filesystem::path home_;
  std::optional<test_support::MigratedDb> db_files_;
  boost::asio::io_context stamps_;
  std::ostringstream err_;
  std::ostringstream out_;
  utils::log::Capture capture_;
  std::shared_ptr<service::ConfigService> service_;
  std::unique_ptr<plugin::Dispatcher> dispatcher_;
};

}  // namespace settings_test
