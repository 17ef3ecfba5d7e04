// One automatic synchronisation with the local folder: the events the title bar follows, when it
// exports, and the change mark that is cleared only over what the export carried.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "entity/frame/notifier.hpp"
#include "support/sync_installation.hpp"
#include "utils/log.hpp"

namespace sync_test {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> messages(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "sync-data")
      out.push_back(e.payload["type"].get<std::string>() + ":" + e.payload["msg"].get<std::string>());
  }
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.set_sync_key("k");
    add_group(a, "g", "默认", 1);
    add_ssh_session(a, "s1", "g", "web");
    a.set_local_path(folder.str());
    a.set_sync_settings(Json{{"syncType", 1}, {"autoSyncEnabled", true}});
  }

  void set_mark() { ASSERT_TRUE(a.config().update_last_modified_time("2024-06-02_09-30-00")); }
  std::optional<std::string> mark() { return a.scalar("SELECT last_modified_time FROM base_setup"); }
  std::vector<std::string> info() { return capture.messages(service::kSyncDataTarget, utils::log::Level::Info); }

  Installation a;
  TempDir folder;
  utils::log::Capture capture;
};

TEST_F(DriverTest, OffOrUnchosenSendsNothingOrOnlyTheTwoBrackets) {
  a.set_sync_settings(Json{{"syncType", 1}, {"autoSyncEnabled", false}});
  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  a.set_sync_settings(Json::object());
  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  EXPECT_TRUE(a.events().empty());
  a.set_sync_settings(Json{{"autoSyncEnabled", true}});
  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  EXPECT_THAT(messages(a.events()), ElementsAre("success:数据拉取中", "success:数据拉取结束"));
  EXPECT_TRUE(folder.names().empty());
}

TEST_F(DriverTest, ExportsOnlyWhenMarkedOrForcedAndClearsTheMark) {
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_TRUE(folder.names().empty());
  EXPECT_THAT(info(), ::testing::Contains("没有更改，无需导出"));

  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  EXPECT_EQ(folder.names().size(), 1u);
  EXPECT_THAT(info(), ::testing::Contains("本地同步强制导出完成"));

  set_mark();
  a.clock().advance(5);
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_EQ(folder.names().size(), 2u);
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_THAT(info(), ::testing::Contains("本地同步导出完成"));
  a.clock().advance(5);
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_EQ(folder.names().size(), 2u);
  EXPECT_THAT(info(), ::testing::Contains("本地同步导入完成: " + folder.str() + "/" + folder.names()[1]));
  EXPECT_THAT(messages(a.events()), ::testing::Each(::testing::StartsWith("success:")));
}

TEST_F(DriverTest, AChangeNotifiedDuringTheExportKeepsTheMark) {
  set_mark();
  a.during_key_read = [] { entity::notify_data_changed(); };
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_EQ(folder.names().size(), 1u);
  EXPECT_EQ(mark(), "2024-06-02_09-30-00");
  // Nothing changed during the next one: it exports again and clears.
  a.during_key_read = nullptr;
  a.clock().advance(5);
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_EQ(folder.names().size(), 2u);
  EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(DriverTest, AFailedImportStopsTheRunBeforeAnyExport) {
  set_mark();
  std::ofstream(folder.str() + "/Norvik-windows-2030-01-01_00-00-00.json") << "{";
  auto result = a.run_sync(std::nullopt, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(folder.names().size(), 1u);
  EXPECT_EQ(mark(), "2024-06-02_09-30-00");
  EXPECT_THAT(messages(a.events()),
              ElementsAre("success:数据拉取中", "err:同步失败: EOF while parsing an object at line 1 column 1"));
  EXPECT_THAT(capture.messages(service::kSyncDataTarget, utils::log::Level::Error),
              ElementsAre("同步过程中发生错误: EOF while parsing an object at line 1 column 1"));
}

TEST_F(DriverTest, SettingsTheLocalTypeNeeds) {
  Installation fresh;
  fresh.set_sync_settings(Json{{"syncType", 1}, {"autoSyncEnabled", true}});
  EXPECT_EQ(fresh.run_sync(std::nullopt, false).error().message, "请先配置同步设置");
  fresh.set_local_path(std::nullopt);
  EXPECT_EQ(fresh.run_sync(std::nullopt, false).error().message, "请设置本地同步路径");

  a.exec("UPDATE base_setup SET local_sync_path = '" + folder.str() + "/missing'");
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_THAT(capture.messages(service::kSyncDataTarget, utils::log::Level::Warn),
              ElementsAre("本地同步目录不存在: " + folder.str() + "/missing"));
}

TEST_F(DriverTest, PicksByTheTimeInTheNameAndTheNewestOfThisSystem) {
  // The newest export, renamed as the other files' neighbours.
  Installation other;
  other.set_sync_key("k");
  add_group(other, "g", "默认", 1);
  add_ssh_session(other, "remote", "g", "from-other");
  TempDir staging;
  ASSERT_TRUE(other.sync().export_sync_file(staging.str()));
  const auto made = staging.path() / staging.names()[0];
  for (const char* name : {"Norvik-windows-2025-06-22_10-11-12.json", "Norvik-macos-2025-06-23_08-00-00.json",
                           "Norvik-windows-2025-06-22_10-11-12 (1).json", "Norvik-windows-2025-13-01_00-00-00.json",
                           "norvik-windows-2026-01-01_00-00-00.json", "Norvik-windows.json"})
    std::filesystem::copy_file(made, folder.path() / name);
  std::filesystem::create_directory(folder.path() / "Norvik-windows-2027-01-01_00-00-00.json");
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_THAT(info(), ::testing::IsSupersetOf(
                          {"本地同步导入完成: " + folder.str() + "/Norvik-macos-2025-06-23_08-00-00.json",
                           "使用操作系统特定文件: " + folder.str() + "/Norvik-windows-2025-06-22_10-11-12.json"}));
  EXPECT_EQ(a.scalar("SELECT session_name FROM session WHERE id = 'remote'"), "from-other");
}

TEST_F(DriverTest, AFolderWithoutSnapshotsImportsNothing) {
  std::filesystem::create_directory(folder.path() / "Norvik-windows-2027-01-01_00-00-00.json");
  ASSERT_TRUE(a.run_sync(std::nullopt, false));
  EXPECT_THAT(info(), ::testing::Contains("未找到本地同步文件"));
}

TEST_F(DriverTest, TwoInstallationsConvergeThroughOneFolder) {
  Installation b;
  b.set_sync_key("k");
  b.set_local_path(folder.str());
  b.set_sync_settings(Json{{"syncType", 1}, {"autoSyncEnabled", true}});
  add_ssh_session(a, "s2", "g", "db");
  add_forward(a, "f1", "s2");
  a.exec("INSERT INTO env_var (id, group_id, var_name, created_at) VALUES ('e1', 'g', 'PATH', '2024-01-01T00:00:00Z')");
  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  b.clock().advance(10);
  ASSERT_TRUE(b.run_sync(std::nullopt, false));
  EXPECT_THAT(b.rows("SELECT id, session_name FROM session ORDER BY id"), ElementsAre("s1|web", "s2|db"));
  EXPECT_THAT(b.rows("SELECT id FROM port_forwarding"), ElementsAre("f1"));
  EXPECT_THAT(b.rows("SELECT var_name FROM env_var"), ElementsAre("PATH"));

  // B deletes s1 (with its tombstone) and renames s2; A renames s2 earlier than B did.
  b.exec(
      "DELETE FROM ssh_session WHERE session_id = 's1'; DELETE FROM session WHERE id = 's1';"
      "UPDATE session SET session_name = 'db-b', updated_at = '2030-01-01T00:00:10Z' WHERE id = 's2';");
  add_tombstone(b, "session", "s1", 1'900'000'000);
  a.exec("UPDATE session SET session_name = 'db-a', updated_at = '2030-01-01T00:00:05Z' WHERE id = 's2';");
  ASSERT_TRUE(b.run_sync(std::nullopt, true));
  a.clock().advance(20);
  ASSERT_TRUE(a.run_sync(std::nullopt, true));
  b.clock().advance(30);
  ASSERT_TRUE(b.run_sync(std::nullopt, false));
  for (auto* at : {&a, &b})
    EXPECT_THAT(at->rows("SELECT id, session_name FROM session ORDER BY id"), ElementsAre("s2|db-b"));
}

}  // namespace
}  // namespace sync_test
