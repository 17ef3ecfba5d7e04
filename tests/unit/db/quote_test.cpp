/*
 * Checks how names and values are turned into SQL text, from two sides. Tables of fixed cases pin
 * the exact spelling, and round trips through an in-memory SQLite database show that the parser
 * reads that spelling back as the original text.
 */
#include "utils/sqlite/quote.hpp"

#include <gtest/gtest.h>

#include "utils/sqlite/sqlite.hpp"

namespace {

using utils::sqlite::Literal;
using utils::sqlite::quote_identifier;

TEST(QuoteIdentifier, Forms) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  // A double quote inside the name is doubled and the whole is wrapped in quotes, so a lone quote
  // becomes four. Single quotes, blanks and non-ASCII text pass through as they are.
  const Case cases[] = {
      {"session", "\"session\""},
      {"order", "\"order\""},
      {"", "\"\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"it's", "\"it's\""},
      {"用户 名", "\"用户 名\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_identifier(c.name), c.quoted) << c.name;
}

// The rendered name must be read by SQLite as exactly the original name, keywords and quotes
// included, or the schema would hold other tables than the ones declared.
TEST(QuoteIdentifier, SqliteReadsBackTheSameName) {
  auto db = utils::sqlite::Connection::open_in_memory();
  ASSERT_TRUE(db);
  for (std::string name : {"order", "a\"b", "x\"\"y", "group by", "用户"}) {
    const std::string q = quote_identifier(name);
    ASSERT_TRUE(db->exec("CREATE TABLE " + q + " (" + q + " integer)")) << name;
    {
      // The name is bound as a plain value, so a row comes back only if the table really bears the
      // unquoted name. The inner scope ends the statement before DROP TABLE, which SQLite refuses
      // while a SELECT is still open on the table.
      auto st = db->prepare("SELECT name FROM pragma_table_info(?)");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, name));
      ASSERT_EQ(st->step(), true) << name;
      EXPECT_EQ(st->column_text(0), name);
    }
    ASSERT_TRUE(db->exec("DROP TABLE " + q)) << name;
  }
}

TEST(Literal, Forms) {
  struct Case {
    Literal literal;
    std::string rendered;
  };
  // Text is wrapped in single quotes with inner ones doubled, so two quotes render as six. The
  // text "1" keeps its quotes and stays distinct from the integer 1.
  const Case cases[] = {
      {Literal::integer(0), "0"},
      {Literal::integer(2), "2"},
      {Literal::integer(-1), "-1"},
      {Literal::integer(INT64_MIN), "-9223372036854775808"},
      {Literal::boolean(true), "TRUE"},
      {Literal::boolean(false), "FALSE"},
      {Literal::text("1"), "'1'"},
      {Literal::text(""), "''"},
      {Literal::text("it's"), "'it''s'"},
      {Literal::text("''"), "''''''"},
      {Literal::text("\"x\""), "'\"x\"'"},
      {Literal::null(), "NULL"},
      {Literal::current_timestamp(), "CURRENT_TIMESTAMP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.literal.render(), c.rendered);
    EXPECT_EQ(render_literal(c.literal), c.rendered);
  }
}

TEST(Literal, TextAsColumnDefaultReadsBackUnchanged) {
  auto db = utils::sqlite::Connection::open_in_memory();
  ASSERT_TRUE(db);
  const std::string text = "a'b''c \"d\" 中";
  ASSERT_TRUE(db->exec("CREATE TABLE t (id integer, v text DEFAULT " + Literal::text(text).render() + ")"));
  // Leaving v out makes SQLite fill in the default, which is the literal under test.
  ASSERT_TRUE(db->exec("INSERT INTO t (id) VALUES (1)"));
  auto st = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_text(0), text);
}

}  // namespace
