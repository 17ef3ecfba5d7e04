// Stored sessions logging in for real: a private home whose local.db comes from the real start-up,
// the commands driven through the dispatcher, and the peers of tests/peers/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "integration/ssh/peers.hpp"
#include "main/startup/startup.hpp"
#include "utils/app_handle.hpp"

namespace {

class StartedApp final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto home = ssh_test::scratch_root() / "home";
    std::filesystem::create_directories(home / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(), {});
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }
  void TearDown() override {
    startup::close_database_at_exit();
    // The test user's password went through every route above; it never reaches the daily log.
    if (const auto& user = ssh_test::TestUser::get()) {
      std::error_code ec;
      const auto logs = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "norvik" / "logs";
      for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
        const std::string log = ssh_test::read_file(entry.path());
        EXPECT_EQ(log.find(user->password), std::string::npos) << entry.path();
      }
    }
    ssh_test::shared_peers().clear();
    std::error_code ec;
    std::filesystem::remove_all(ssh_test::scratch_root(), ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new StartedApp);
  return RUN_ALL_TESTS();
}
