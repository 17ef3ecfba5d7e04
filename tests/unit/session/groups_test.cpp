/*
 * Runs the group commands with JSON text as arguments and compares answers, refusal texts and
 * stored rows with fixed expectations. Rows are mostly seeded with raw SQL from group_row, so ids
 * and timestamps are known in advance, and the commands then read or change the same database.
 * Reading notifications() before and after a command shows whether it announced a change. The last
 * test skips the command layer and calls service::find_group itself, because its exact lookup
 * differs from the loose matching of group_list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"

namespace sessions_test {
namespace {

class Groups : public SessionsTest {
 protected:
  // Keeps the order of the answer, so comparing the result also checks the sort order of the list.
  std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& g : list) out.push_back(g["name"].get<std::string>());
    return out;
  }
};

TEST_F(Groups, ListFiltersBySuffixAndTypeText) {
  // The names differ in case and in prefix, and type 11 is there because its text ends in 1.
  sql(group_row("1", "Prod", 1) + group_row("2", "preprod", 1) + group_row("3", "Test", 1) + group_row("4", "abc", 2) +
      group_row("5", "prod", 3) + group_row("6", "odd", 11));
  struct Case {
    std::string args;
    std::vector<std::string> expected;
  };
  // The filters behave like LIKE patterns with a leading wildcard. "prod" finds "preprod" but not
  // "Prod", and "pro" finds nothing because no name ends in it. Type 1 also returns "odd", whose
  // type 11 ends in "1". An underscore stands for one character, so "a_c" finds "abc". An empty,
  // null or absent filter does not restrict the list.
  const std::vector<Case> cases = {
      {R"({"groupName":"prod","type":1})", {"preprod"}},
      {R"({"groupName":"Prod","type":1})", {"Prod"}},
      {R"({"groupName":"","type":1})", {"Prod", "preprod", "Test", "odd"}},
      {R"({"type":1})", {"Prod", "preprod", "Test", "odd"}},
      {R"({"groupName":null,"type":null})", {"Prod", "preprod", "Test", "abc", "prod", "odd"}},
      {R"({"groupName":"pro","type":1})", {}},
      {R"({"groupName":"a_c"})", {"abc"}},
      {R"({"groupName":"%"})", {"Prod", "preprod", "Test", "abc", "prod", "odd"}},
      {R"({"groupName":"prod"})", {"preprod", "prod"}},
      {R"({})", {"Prod", "preprod", "Test", "abc", "prod", "odd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(ok("group_list", c.args)), c.expected) << c.args;
}

TEST_F(Groups, ListRefusesNonIntegerTypes) {
  // 4294967296 is 2 to the power 32: cut to 32 bits it would become 0 and pass as a valid type, so
  // it has to be refused instead.
  for (const char* args : {R"({"type":"1"})", R"({"type":1.5})", R"({"type":4294967296})"}) {
    EXPECT_THAT(err("group_list", args), ::testing::StartsWith("invalid args `type` for command `group_list`: ")) << args;
  }
  EXPECT_EQ(ok("group_list", "{}"), Json::array());
}

TEST_F(Groups, RecordTimesEndInZWithTheShortestExactFraction) {
  // Row c has a space instead of T and no offset, and is read as UTC. Fractions come out in groups
  // of three digits: none for a whole second, .5 as .500, .120005 in full.
  sql(R"(INSERT INTO "group" ("id","name","type","created_at","updated_at") VALUES)"
      R"( ('a','a',1,'2025-03-01T08:15:30+00:00',NULL),)"
      R"( ('b','b',1,'2025-03-01T08:15:30.120+00:00','2025-03-01T08:15:30.120005+00:00'),)"
      R"( ('c','c',1,'2025-03-01 08:15:30.5',NULL);)");
  EXPECT_EQ(text(ok("group_list", "{}")),
            R"([{"id":"a","name":"a","type":1,"created_at":"2025-03-01T08:15:30Z","updated_at":null},)"
            R"({"id":"b","name":"b","type":1,"created_at":"2025-03-01T08:15:30.120Z","updated_at":"2025-03-01T08:15:30.120005Z"},)"
            R"({"id":"c","name":"c","type":1,"created_at":"2025-03-01T08:15:30.500Z","updated_at":null}])");
}

TEST_F(Groups, RenameSetsNameAndStampOnly) {
  // Group h already has the target name and type, so the rename also shows that duplicate names
  // are accepted.
  sql(group_row("g", "old", 2) + group_row("h", "new", 2));
  const int before = notifications();
  EXPECT_TRUE(ok("group_upd", R"({"id":"g","name":"new"})").is_null());
  EXPECT_GT(notifications(), before);
  const Json list = ok("group_list", R"({"type":2})");
  EXPECT_EQ(list[0]["name"], "new");
  EXPECT_EQ(list[0]["created_at"], "2025-01-01T00:00:00Z");
  EXPECT_TRUE(list[0]["updated_at"].is_string());
  // An empty name is stored as an empty string, neither refused nor turned into NULL.
  ok("group_upd", R"({"id":"g","name":""})");
  EXPECT_EQ(scalar(R"(SELECT "name" FROM "group" WHERE "id" = 'g')"), Cell(""));

  // Taken again after the successful renames, so that the failed one can be shown to notify
  // nobody.
  const int unchanged = notifications();
  EXPECT_EQ(err("group_upd", R"({"id":"nope","name":"x"})"), "group[nope]不存在");
  EXPECT_EQ(notifications(), unchanged);
  EXPECT_EQ(err("group_upd", R"({"id":"g"})"),
            "invalid args `name` for command `group_upd`: command group_upd missing required key name");
}

TEST_F(Groups, DefaultGroupsInsertOnlyNewIds) {
  sql(group_row("1", "全局", 3));
  struct Case {
    const char* name;
    std::string groups;
    bool resolves;
    Rows expected;  // every group, by rowid
    bool notifies;
  };
  const Rows existing = {{"1", "全局", "3"}};
  // The cases share one database and run in order. The first three must leave the seeded row
  // alone, and the last adds two, so a new case that inserts has to come after those expecting the
  // existing rows. Entries may be objects or arrays in the order id, name, type.
  const std::vector<Case> cases = {
      {"an existing id is left as it is", R"([{"id":"1","name":"other","type":1}])", true, existing, false},
      {"the empty list", "[]", true, existing, false},
      {"a duplicate new id inserts none", R"([{"id":"x","name":"a","type":1},["x","b",2]])", false, existing, false},
      {"one existing and two new, in argument order",
       R"([{"id":"n2","name":"b","type":2},{"id":"1","name":"z","type":9},["n1","a",-1]])",
       true,
       {{"1", "全局", "3"}, {"n2", "b", "2"}, {"n1", "a", "-1"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = notifications();
    auto answer = call("group_add_default_groups", R"({"groups":)" + c.groups + "}");
    EXPECT_EQ(answer.resolved(), c.resolves) << answer.value.dump();
    // Sorting by rowid shows the order of insertion: n2 comes before n1, as in the argument.
    EXPECT_EQ(rows(R"(SELECT "id","name","type" FROM "group" ORDER BY rowid)"), c.expected);
    EXPECT_EQ(notifications() > before, c.notifies);
  }
  // The count of three is the seeded row plus n2 and n1. The pattern requires a T separator and a
  // +00:00 offset in the stored text.
  EXPECT_EQ(rows(R"(SELECT COUNT(*) FROM "group" WHERE "updated_at" IS NULL AND "created_at" LIKE '____-__-__T%+00:00')"),
            (Rows{{"3"}}));
}

TEST_F(Groups, DefaultGroupsRefuseBadEntriesBeforeReading) {
  const std::string prefix = "invalid args `groups` for command `group_add_default_groups`: ";
  // 40000 is above 32767, the largest 16-bit signed value.
  EXPECT_EQ(err("group_add_default_groups", R"({"groups":[{"id":"a","name":"n","type":40000}]})"),
            prefix + "invalid value: integer `40000`, expected i16");
  EXPECT_EQ(err("group_add_default_groups", R"({"groups":[{"id":"a","type":1}]})"), prefix + "missing field `name`");
  EXPECT_EQ(err("group_add_default_groups", R"({"groups":[["a","n"]]})"),
            prefix + "invalid length 2, expected struct Add_Default_Group_Dto with 3 elements");
  EXPECT_EQ(count("group"), 0);
}

}  // namespace
}  // namespace sessions_test

#include "service/session/group_service.hpp"
#include "service/db/database.hpp"

namespace sessions_test {
namespace {

TEST_F(Groups, FindIsExactOnNameAndType) {
  sql(group_row("p1", "Prod", 1) + group_row("p2", "Prod", 2) + group_row("p3", "prod", 3));
  struct Case {
    std::string name;
    std::int32_t type;
    std::optional<std::string> id;
  };
  // 65537 is 65536 + 1 and would match type 1 if it were cut to 16 bits. "%" has to be taken
  // literally here, unlike in group_list.
  const std::vector<Case> cases = {
      {"Prod", 1, "p1"}, {"Prod", 2, "p2"}, {"prod", 1, std::nullopt}, {"Prod", 3, std::nullopt},
      {"Pro", 1, std::nullopt}, {"Prod", 65537, std::nullopt}, {"%", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one holds an error if the query failed, the inner one
    // is empty if no group matched. The outer one is asserted before it is dereferenced.
    auto found = service::find_group(service::get_db(), c.name, c.type);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found ? std::optional<std::string>((*found)->id) : std::nullopt, c.id) << c.name << " " << c.type;
  }
}

}  // namespace
}  // namespace sessions_test
