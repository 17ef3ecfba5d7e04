// Builder forms the migrations do not use, and its refusals.
#include <gtest/gtest.h>

#include "migration/schema.hpp"

namespace {

using namespace migration;

// The expected texts are exact, including blanks and clause order, because SQLite keeps the text
// of CREATE statements in its schema table.
TEST(Builder, RendersForms) {
  struct Case {
    SchemaStatement statement;
    std::string expected;
  };
  // Quoting doubles only the quote character in use: the name a"b becomes "a""b", while the name
  // it's stays as it is and the literal it's becomes 'it''s'. Repeated from() and to() calls build
  // a composite key paired by position, a with x and b with y. A foreign key action that was not
  // set leaves no clause behind.
  const std::vector<Case> cases = {
      {TableCreate("a\"b").column(Column("it's").text().default_value(Literal::text("it's"))),
       R"(CREATE TABLE "a""b" ( "it's" varchar DEFAULT 'it''s' ))"},
      // PRIMARY KEY and AUTOINCREMENT go last whatever order they were stated in.
      {TableCreate("t").column(Column("id").integer().auto_increment().primary_key().not_null()),
       R"(CREATE TABLE "t" ( "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT ))"},
      {TableCreate("t")
           .column(Column("a").integer())
           .column(Column("b").integer())
           .foreign_key(ForeignKey()
                            .from("a")
                            .from("b")
                            .to("u", "x")
                            .to("u", "y")
                            .on_delete(ForeignKeyAction::SetNull)
                            .on_update(ForeignKeyAction::NoAction)),
       R"(CREATE TABLE "t" ( "a" integer, "b" integer, FOREIGN KEY ("a", "b") REFERENCES "u" ("x", "y") ON DELETE SET NULL ON UPDATE NO ACTION ))"},
      {TableCreate("t")
           .column(Column("a").integer())
           .foreign_key(
               ForeignKey().from("a").to("u", "x").on_update(ForeignKeyAction::SetDefault)),
       R"(CREATE TABLE "t" ( "a" integer, FOREIGN KEY ("a") REFERENCES "u" ("x") ON UPDATE SET DEFAULT ))"},
      {IndexCreate("i")
           .unique()
           .if_not_exists()
           .table("t")
           .column("a", IndexOrder::Asc)
           .column("b", IndexOrder::Desc),
       R"(CREATE UNIQUE INDEX IF NOT EXISTS "i" ON "t" ("a" ASC, "b" DESC))"},
      {TableAlter("t").add_column(Column("b").bytes().default_value(Literal::integer(-5))),
       R"(ALTER TABLE "t" ADD COLUMN "b" blob DEFAULT -5)"},
  };
  for (const auto& c : cases) {
    auto text = render(c.statement);
    // A refused statement holds no text, so this must stop before the dereference below.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
  }
}

// SQLite's ALTER TABLE performs one change per statement, so both two options and none must be
// refused when rendering. The builder calls themselves still accept the second option; the error
// comes from render().
TEST(Builder, AlterTakesExactlyOneOption) {
  auto two = render(TableAlter("t").add_column(Column("a").integer()).drop_column("b"));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "Sqlite doesn't support multiple alter options");

  EXPECT_FALSE(render(TableAlter("t")));
}

}  // namespace
