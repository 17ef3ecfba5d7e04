#pragma once
// The application started for real over a private home: local.db comes from the real start-up,
// and at the end the test user's password must appear in no daily log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "integration/ssh/peers.hpp"
#include "main/startup/startup.hpp"
#include "utils/app_handle.hpp"

namespace ssh_test {

class StartedApp final : public ::testing::Environment {
 public:
  void SetUp() override {
    use_private_home();
    auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(), {});
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }
  void TearDown() override {
    startup::close_database_at_exit();
    // The test user's password went through every route above; it never reaches the daily log.
    if (const auto& user = TestUser::get()) {
      std::error_code ec;
      const auto logs = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "norvik" / "logs";
      for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
        const std::string log = read_file(entry.path());
        EXPECT_EQ(log.find(user->password), std::string::npos) << entry.path();
      }
    }
    remove_scratch();
  }
};

}  // namespace ssh_test
