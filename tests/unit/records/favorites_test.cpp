#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/sftp/file_favorites_service.hpp"
#include "unit/records/records_fixture.hpp"

namespace records_test {
namespace {

std::string insert_favorite(const std::string& id, const std::string& session_id, const char* path) {
  return fmt::format("INSERT INTO file_favorites (id, session_id, path, type, created_at) "
                     "VALUES ('{}', '{}', {}, 'file', '2025-01-01T00:00:00+00:00');",
                     id, session_id, path);
}

using FileFavorites = RecordsTest;

TEST_F(FileFavorites, ListsExactlyTheSessionsRowsInStorageOrder) {
  exec(insert_favorite("f2", "s1", "'/etc/hosts'") + insert_favorite("f1", "s1", "'/etc/hosts'") +
       insert_favorite("f3", "s2", "'/etc/hosts'") + insert_favorite("f4", "S1", "'/tmp'"));
  struct Case {
    const char* session;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{"s1", {"f2", "f1"}}, {"s2", {"f3"}}, {"unknown", {}}}) {
    SCOPED_TRACE(c.session);
    auto found = service::list_file_favorites(database(), c.session);
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> ids;
    for (const auto& row : *found) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids);
  }
  auto one_row = service::list_file_favorites(database(), "s2");
  ASSERT_TRUE(one_row && one_row->size() == 1);
  EXPECT_EQ((*one_row)[0].path, "/etc/hosts");
  EXPECT_EQ((*one_row)[0].type, "file");
}

TEST_F(FileFavorites, OneUnreadableRowFailsTheWholeList) {
  exec(insert_favorite("f1", "s1", "'/ok'") + insert_favorite("f2", "s1", "NULL"));
  auto found = service::list_file_favorites(database(), "s1");
  ASSERT_FALSE(found);
  EXPECT_FALSE(found.error().message.empty());
}

}  // namespace
}  // namespace records_test
