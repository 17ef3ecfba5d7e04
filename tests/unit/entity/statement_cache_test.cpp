// The connection's statement cache that the layer's statements go through.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

TEST(StatementCache, ReusesResetsAndKeepsNestedBorrowsApart) {
  auto db = test_support::MigratedDb::create();
  auto& c = db.connection();
  entity_test::sql(c, "INSERT INTO \"group\" (id, name, type, created_at) VALUES ('a', 'x', 1, 0), ('b', 'y', 1, 0)");
  const std::string text = "SELECT id FROM \"group\" WHERE id >= ? ORDER BY id";

  sqlite3_stmt* first = nullptr;
  {
    auto outer = c.prepare_cached(text);
    ASSERT_TRUE(outer);
    first = (*outer)->handle();
    ASSERT_TRUE((*outer)->bind(1, "a"));
    ASSERT_EQ((*outer)->step(), true);
    // The same text while the first borrow is stepping: a statement of its own.
    auto inner = c.prepare_cached(text);
    ASSERT_TRUE(inner);
    EXPECT_NE((*inner)->handle(), first);
    ASSERT_TRUE((*inner)->bind(1, "b"));
    ASSERT_EQ((*inner)->step(), true);
    EXPECT_EQ((*inner)->column_text(0), "b");
    ASSERT_EQ((*outer)->step(), true);
    EXPECT_EQ((*outer)->column_text(0), "b");
  }
  auto again = c.prepare_cached(text);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->handle(), first);
  // Reset with its bindings cleared: the parameter is NULL now, so no row matches.
  EXPECT_EQ((*again)->step(), false);

  auto bad = c.prepare_cached("SELECT x FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nowhere");
}

TEST(StatementCache, ABorrowMayOutliveTheConnectionsClose) {
  auto db = test_support::MigratedDb::create();
  auto connection = db.take_connection();
  auto borrowed = connection.prepare_cached("SELECT 1");
  ASSERT_TRUE(borrowed);
  ASSERT_TRUE(connection.close());
  // The borrow still owns its statement and finalises it when it goes.
}

}  // namespace
