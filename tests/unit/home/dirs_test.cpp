#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/home/scratch.hpp"
#include "utils/app_handle.hpp"
#include "utils/dirs.hpp"
#include "utils/log.hpp"

namespace {

using utils::log::Level;
using utils::log::Record;

class HomeDirTest : public ::testing::Test {
 protected:
  void SetUp() override { utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>()); }
  void TearDown() override { utils::set_app_handle(nullptr); }

  scratch::TempDir tmp;
  scratch::EnvGuard env;
};

TEST(HomeDir, WithoutHandleFailsWithoutTouchingTheDataFolder) {
  utils::set_app_handle(nullptr);
  ASSERT_FALSE(utils::dirs::is_portable());
  auto home = utils::dirs::app_home_dir();
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().message, "failed to get the app home dir");
  auto logs = utils::dirs::app_log_dir();
  ASSERT_FALSE(logs);
  EXPECT_EQ(logs.error().message, "failed to get the app home dir");
}

TEST_F(HomeDirTest, FollowsTheUserDataFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;  // relative to tmp
  };
  const std::string root = tmp.path().string();
  const std::vector<Case> cases = {
      {"absolute XDG_DATA_HOME wins", root + "/xdg", root + "/h", "xdg/norvik"},
      {"relative XDG_DATA_HOME is ignored", "relative/xdg", root + "/h", "h/.local/share/norvik"},
      {"empty XDG_DATA_HOME is ignored", "", root + "/h", "h/.local/share/norvik"},
      {"no XDG_DATA_HOME", std::nullopt, root + "/h", "h/.local/share/norvik"},
      {"trailing slash is not doubled", root + "/xdg/", std::nullopt, "xdg/norvik"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto home = utils::dirs::app_home_dir();
    ASSERT_TRUE(home) << home.error().message;
    EXPECT_EQ(home->string(), root + "/" + c.expected);
    auto logs = utils::dirs::app_log_dir();
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->string(), root + "/" + c.expected + "/logs");
    EXPECT_FALSE(std::filesystem::exists(*home)) << "looking up the home must not create it";
  }
}

TEST_F(HomeDirTest, UnknownDataFolderIsLoggedThenReported) {
  for (const std::optional<std::string>& home_value : {std::optional<std::string>{}, std::optional<std::string>{"rel"}}) {
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", home_value);
    utils::log::Capture capture;
    auto home = utils::dirs::app_home_dir();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().message, "Failed to get the app homedirectory");
    auto resolver_error = utils::dirs::roaming_data_dir();
    ASSERT_FALSE(resolver_error);
    EXPECT_THAT(capture.records(),
                ::testing::ElementsAre(Record{"Norvik::utils::dirs", Level::Error,
                                              "Failed to get the app home directory: " + resolver_error.error().message}));
  }
}

TEST_F(HomeDirTest, CreatesPrivateDirectoriesOnlyWhereMissing) {
  const mode_t old_umask = ::umask(0);
  std::filesystem::create_directory(tmp / "existing");
  std::filesystem::permissions(tmp / "existing", std::filesystem::perms(0755));
  const auto target = tmp / "existing/a/b";
  ASSERT_TRUE(utils::dirs::create_private_dirs(target));
  EXPECT_EQ(scratch::mode_of(tmp / "existing"), 0755u);
  EXPECT_EQ(scratch::mode_of(tmp / "existing/a"), 0700u);
  EXPECT_EQ(scratch::mode_of(target), 0700u);
  EXPECT_TRUE(utils::dirs::create_private_dirs(target)) << "an existing directory is fine";

  scratch::write_file(tmp / "file", "x");
  auto under_file = utils::dirs::create_private_dirs(tmp / "file/sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, "Not a directory");
  auto is_file = utils::dirs::create_private_dirs(tmp / "file");
  ASSERT_FALSE(is_file);
  EXPECT_EQ(is_file.error().message, "Not a directory");
  ::umask(old_umask);
}

TEST(AppHandleCell, SettingReleasesThePreviousHandle) {
  auto first = std::make_shared<utils::HeadlessAppHandle>();
  std::weak_ptr<utils::HeadlessAppHandle> watch = first;
  utils::set_app_handle(std::move(first));
  EXPECT_FALSE(watch.expired());
  utils::set_app_handle(std::make_shared<utils::HeadlessAppHandle>());
  EXPECT_TRUE(watch.expired());
  utils::set_app_handle(nullptr);
  EXPECT_EQ(utils::app_handle_cell().get(), nullptr);
}

}  // namespace
