// Start-up and exit against the TLS fixture with the program's own pieces: the real start-up
// sequence with the catalogue's real 10 s limit, the process's one store, and the exit step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cloud_env.hpp"
#include "main/entry/run_app.hpp"
#include "main/startup/startup.hpp"
#include "service/config/config_service.hpp"
#include "service/cloud/command_catalogue.hpp"
#include "service/store/store.hpp"
#include "support/service_db.hpp"
#include "unit/shell/support.hpp"
#include "utils/app_handle.hpp"

namespace {

using namespace std::chrono_literals;
using service::server_service::CommandCatalogue;

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One home for the whole program: the process's store and the start-up's database live there.
class CloudStartup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new norvik_test::TempDir("norvik-cloud-startup");
    env_ = new norvik_test::EnvGuard();
    env_->set("HOME", home_->path().string());
    env_->set("XDG_DATA_HOME", (home_->path() / "data").string());
    std::filesystem::create_directories(home_->path() / "data");
  }
  static void TearDownTestSuite() {
    startup::close_database_at_exit();
    delete env_;
    delete home_;
  }

  CloudStartup() {
    config_.base_url = cloud_.base_url();
    config_.ca_file = cloud_test::pki().ca_pem;
  }

  static std::filesystem::path data() { return home_->path() / "data"; }

  static inline norvik_test::TempDir* home_ = nullptr;
  static inline norvik_test::EnvGuard* env_ = nullptr;
  cloud_fixture::Cloud cloud_{cloud_test::pki()};
  core::http::HttpDriver driver_{cloud_test::inline_post()};
  service::server_service::CloudConfig config_;
};

TEST_F(CloudStartup, AStalledCatalogueHoldsStartUpOnlyUntilItsLimit) {
  ASSERT_EQ(config_.startup_ms, 10000);
  cloud_.script("/api/cmd", cloud_fixture::Reply{.stall_before_headers = true});
  auto db = service::db::Handle::published();
  auto catalogue = std::make_shared<const CommandCatalogue>(db, config_, driver_);
  const auto began = std::chrono::steady_clock::now();
  auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(),
                                    startup::default_optional_steps(service::ConfigService::create(db), catalogue));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(started) << started.error().message;
  // a bound on hanging, not a speed figure: the limit ends the wait, and nothing waits much longer
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  ASSERT_EQ(cloud_.requests("/api/cmd").size(), 1u);

  int timed_out = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data())) {
    if (entry.path().parent_path().filename() != "logs" || entry.path().extension() != ".log") continue;
    std::istringstream lines(read_file(entry.path()));
    for (std::string line; std::getline(lines, line);)
      if (line.find("Operation timed out after 10") != std::string::npos && line.find("ERROR") != std::string::npos) ++timed_out;
  }
  EXPECT_EQ(timed_out, 1);
  auto store = service::store::app_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(service::server_service::get_cmd_version(*store), "V0");
}

TEST_F(CloudStartup, TheNewVersionSurvivesAQuitRightAfterTheRefresh) {
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  test_support::ServiceDb db;
  CommandCatalogue catalogue(db.handle(), config_, driver_);  // on the process's store
  ASSERT_TRUE(catalogue.refresh_command_catalogue());
  // the exit step at once, within the store's 100 ms autosave
  shell_test::FakeShell app;
  entry::Hooks hooks;
  hooks.out = std::fopen("/dev/null", "w");
  entry::on_run_event(app, shell::RunEvent::exit, hooks);
  std::fclose(hooks.out);
  auto path = service::store::app_store_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_NE(read_file(*path).find("\"cmd_version\":\"V1\""), std::string::npos) << read_file(*path);
}

}  // namespace
