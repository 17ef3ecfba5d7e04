// Favourite paths of a saved session, toggled and listed through the SFTP panel's commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

using FileCollection = RecordsTest;

Json toggle(const std::string& session, const std::string& path, Json type = nullptr) {
  return Json{{"sessionId", session}, {"filePath", path}, {"type", std::move(type)}};
}

TEST_F(FileCollection, TogglesAddThenRemoveThenAddAgainUnderANewId) {
  EXPECT_TRUE(ok("sftp_file_collection", toggle("s1", "/srv/a", "file")).is_null());
  auto first = ok("sftp_file_get_favorites", Json{{"sessionId", "s1"}});
  ASSERT_EQ(first.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "path", "type", "created_at", "updated_at"}));
  EXPECT_EQ(first[0]["type"], "file");
  EXPECT_TRUE(first[0]["updated_at"].is_null());

  // Another type still matches: the pair (session, path) decides.
  ok("sftp_file_collection", toggle("s1", "/srv/a", "dir"));
  EXPECT_TRUE(ok("sftp_file_get_favorites", Json{{"sessionId", "s1"}}).empty());
  ok("sftp_file_collection", toggle("s1", "/srv/a"));
  auto third = ok("sftp_file_get_favorites", Json{{"sessionId", "s1"}});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_NE(third[0]["id"], first[0]["id"]);
  EXPECT_TRUE(third[0]["type"].is_null());
}

TEST_F(FileCollection, PathsMatchExactlyAndPerSession) {
  for (const char* path : {"/srv/a", "/srv/a/", "/SRV/a"}) ok("sftp_file_collection", toggle("s1", path));
  ok("sftp_file_collection", toggle("s2", "/srv/a"));
  EXPECT_EQ(count("SELECT count(*) FROM file_favorites WHERE session_id = 's1'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM file_favorites WHERE session_id = 's2'"), 1);
  EXPECT_TRUE(ok("sftp_file_get_favorites", Json{{"sessionId", "nobody"}}).empty());
}

TEST_F(FileCollection, ConcurrentTogglesNeverLeaveTwoRows) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([this] { call("sftp_file_collection", toggle("s1", "/x")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("SELECT count(*) FROM file_favorites WHERE session_id = 's1'"), 0);
  ok("sftp_file_collection", toggle("s1", "/x"));
  EXPECT_EQ(count("SELECT count(*) FROM file_favorites WHERE session_id = 's1'"), 1);
}

TEST_F(FileCollection, APanelCommandWithoutItsPanelFails) {
  EXPECT_EQ(rejected("sftp_get_file_infos", Json{{"channelId", "00112233-4455-6677-8899-aabbccddeeff"},
                                                 {"path", "/"},
                                                 {"sessionId", "s1"},
                                                 {"showHiddenFile", true},
                                                 {"showOnlyDirs", false},
                                                 {"refreshCache", false}}),
            "SFTP通道不存在");
  EXPECT_THAT(refused("sftp_file_collection", Json{{"sessionId", "s1"}, {"filePath", "/x"}, {"type", 1}}),
              testing::StartsWith("invalid args `type` for command `sftp_file_collection`"));
}

}  // namespace
}  // namespace records_test
