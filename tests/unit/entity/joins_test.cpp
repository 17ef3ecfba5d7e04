// Joined reads along the relations: commands with their group links, a session list with its own
// aliases, and the relation descriptions.
#include <gtest/gtest.h>

#include <string>

#include "entity/entities/relations.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using entity_test::sql;
using Command = e::shortcut_cmd::Model;
using Link = e::shortcut_cmd_group::Model;

// Adds three commands and three links to the database of the base fixture. The command ids say how
// many links each has, and they sort as none, one, two.
class Joins : public entity_test::EntityDb {
 protected:
  void SetUp() override {
    sql(conn(),
        "INSERT INTO shortcut_cmd (id, name, cmd, created_at) VALUES ('none', 'a', 'ls', '2025-03-17 08:05:09'), "
        "('one', 'b', 'pwd', '2025-03-17 08:05:09'), ('two', 'c', 'id', '2025-03-17 08:05:09');"
        "INSERT INTO shortcut_cmd_group (id, group_id, shortcut_cmd_id, created_at) VALUES "
        "('l1', 'g1', 'one', '2025-03-17 08:05:09'), ('l2', 'g1', 'two', '2025-03-17 08:05:09'), "
        "('l3', 'g2', 'two', '2025-03-17 08:05:09');");
  }
  // command id -> link ids ("-" for a row without a link)
  std::string commands_with_links(entity::Select<Command> query = {}) {
    // Sorted by command and then by link, because a join promises no row order and the tests
    // compare the whole text. The order is added to a copy of the caller's query, so a filter
    // passed in stays in force.
    auto rows = entity::select_with_related(conn(), e::shortcut_cmd::has_many_groups,
                                            query.order_by(entity::asc(&Command::id)).order_by(entity::asc(&Link::id)));
    // An error comes back as text in place of the list, so a test can compare a failed read
    // through the same helper.
    if (!rows) return rows.error().message;
    std::string out;
    // A command appears once for each link and is not grouped: "two" gives "two:l2 two:l3". A
    // command without links keeps its row and gets "-".
    for (const auto& [command, link] : *rows) out += command.id + ":" + (link ? link->id : "-") + " ";
    return out;
  }
};

TEST_F(Joins, CommandsWithZeroOneAndTwoLinks) {
  EXPECT_EQ(commands_with_links(), "none:- one:l1 two:l2 two:l3 ");
  // The condition is on the link, so it also drops "none", whose joined group_id is null, and l3,
  // which belongs to g2.
  EXPECT_EQ(commands_with_links(entity::Select<Command>().where(entity::eq(&Link::group_id, "g1"))), "one:l1 two:l2 ");

  // The lookup goes by the id "two", the source column of this relation; the other fields just
  // fill the record.
  auto links = entity::find_related(conn(), e::shortcut_cmd::has_many_groups,
                                    Command{"two", "c", std::nullopt, "id", std::nullopt, std::nullopt, std::nullopt,
                                            utils::DateTime(), std::nullopt});
  ASSERT_TRUE(links) << links.error().message;
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].group_id, "g1");
  EXPECT_EQ((*links)[1].group_id, "g2");
}

TEST_F(Joins, RowsWithNullsWrittenByAnOlderSchema) {
  // Tables without the NOT NULL constraints, as rows written by other means can leave them.
  sql(conn(),
      "ALTER TABLE shortcut_cmd_group RENAME TO old_links;"
      "CREATE TABLE shortcut_cmd_group (id varchar PRIMARY KEY, group_id varchar, shortcut_cmd_id varchar, "
      "created_at timestamp_text, updated_at timestamp_text);"
      "INSERT INTO shortcut_cmd_group SELECT * FROM old_links;"
      "UPDATE shortcut_cmd_group SET group_id = NULL WHERE id = 'l1';");
  // The joined read hides a second record that does not read...
  EXPECT_EQ(commands_with_links(), "none:- one:- two:l2 two:l3 ");
  // ...while the plain read of the link fails.
  auto plain = entity::Select<Link>().all(conn());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Type Error: A null value was encountered while decoding \"group_id\"");

  // The copy with SELECT * goes by position, so the columns of the new table must stand in the
  // order of the old one.
  sql(conn(),
      "ALTER TABLE shortcut_cmd RENAME TO old_commands;"
      "CREATE TABLE shortcut_cmd (id varchar PRIMARY KEY, name varchar, args json_text, cmd varchar, desc varchar, "
      "source_url varchar, created_at timestamp_text, updated_at timestamp_text, \"order\" integer DEFAULT 0);"
      "INSERT INTO shortcut_cmd SELECT * FROM old_commands;"
      "UPDATE shortcut_cmd SET name = NULL WHERE id = 'two';");
  // A null in the main record fails the whole read, whereas one in the link turned the link into
  // an absent one above. The message names the column as the joined query calls it, with the
  // prefix A_, and not plain name as a single-table read would.
  EXPECT_EQ(commands_with_links(), "Type Error: A null value was encountered while decoding \"A_name\"");
}

TEST_F(Joins, ASessionListUnderItsOwnAliases) {
  sql(conn(),
      "INSERT INTO \"group\" (id, name, type, created_at) VALUES ('g', 'prod', 1, '2025-03-17 08:05:09');"
      "INSERT INTO session (id, session_name, type, group_id, created_at, icon) VALUES "
      "('s1', 'web', 0, 'g', '2025-03-17 08:05:09', 'linux'), ('s2', 'switch', 4, 'g', '2025-03-17 08:05:09', NULL);"
      "INSERT INTO ssh_session (id, proxy_type, tty_type, session_id, ip, port, auth_type, x11, agent_forward, "
      "created_at) "
      "VALUES ('d1', 0, '', 's1', '10.0.0.1', 22, 0, 0, 0, '2025-03-17 08:05:09');"
      "INSERT INTO telnet_session (id, session_id, ip, port, created_at) VALUES ('d2', 's2', '10.0.0.2', 23, "
      "'2025-03-17 08:05:09');");
  using Session = e::session::Model;
  namespace joins = e::session::joins;
  auto query =
      entity::Select<Session>()
          .clear_columns()
          .column_as(entity::col(&Session::id), "session_id")
          .column_as(entity::col(&Session::session_name), "session_name")
          .column_as(entity::col(&Session::icon), "icon")
          .column_as(entity::col(&e::ssh_session::Model::id), "ssh_session_id")
          .expr_as(R"(COALESCE("ssh_session"."ip", "docker_session"."ip", "telnet_session"."ip", "rdp_session"."ip"))",
                   "session_ip")
          .column_as(entity::col(&e::group::Model::name), "group_name")
          .left_join(joins::ssh_session)
          .left_join(joins::docker_session)
          .left_join(joins::telnet_session)
          .left_join(joins::rdp_session)
          .left_join(joins::group)
          .where(entity::like(&Session::session_name, "%i%"))
          .order_by(entity::asc(&Session::id));
  std::string out;
  auto walked = query.each_row(conn(), [&](const entity::Row& row) -> utils::Result<void> {
    auto id = row.get<std::string>("session_id");
    // Two levels are kept apart: the outer result says whether the column could be read, the inner
    // optional whether it was null. A null icon is a successful read and is printed as "-".
    auto icon = row.get<std::optional<std::string>>("icon");
    auto ssh = row.get<std::optional<std::string>>("ssh_session_id");
    auto ip = row.get<std::string>("session_ip");
    auto group = row.get<std::string>("group_name");
    if (!id || !icon || !ssh || !ip || !group) return utils::fail("a column did not read");
    out += *id + "/" + icon->value_or("-") + "/" + ssh->value_or("-") + "/" + *ip + "/" + *group + " ";
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().message;
  EXPECT_EQ(out, "s2/-/-/10.0.0.2/prod ");  // LIKE is case-sensitive and bound
  EXPECT_EQ(query.sql().substr(0, 7), "SELECT ");

  // A missing alias reads with the row reader's errors.
  auto missing = query.each_row(conn(), [](const entity::Row& row) -> utils::Result<void> {
    // The error returned here must come out of each_row unchanged. That needs at least one row,
    // since the callback would not run otherwise; s2 provides it.
    auto port = row.get<std::uint16_t>("session_port");
    if (!port) return std::unexpected(port.error());
    return {};
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query Error: no column found for name: session_port");
}

TEST(Relations, TheSessionNodesEnumeration) {
  using e::session::SessionRelation;
  struct Case {
    SessionRelation relation;
    entity::RelationDef expected;
  };
  using entity::Action;
  using entity::RelationKind;
  // Kind, source table and column, target table and column, the owner flag and two optional
  // actions. For the group the key is on the session's side, in group_id, and the owner flag is
  // false; for the detail tables the key is their session_id, the flag is true and the first
  // action is Cascade.
  const Case cases[] = {
      {SessionRelation::Group,
       {RelationKind::BelongsTo, "session", "group_id", "group", "id", false, std::nullopt, std::nullopt}},
      {SessionRelation::SshSession,
       {RelationKind::HasMany, "session", "id", "ssh_session", "session_id", true, Action::Cascade, std::nullopt}},
      {SessionRelation::DockerSession,
       {RelationKind::HasMany, "session", "id", "docker_session", "session_id", true, Action::Cascade, std::nullopt}},
      {SessionRelation::TelnetSession,
       {RelationKind::HasMany, "session", "id", "telnet_session", "session_id", true, Action::Cascade, std::nullopt}},
      {SessionRelation::LocalShellSession,
       {RelationKind::HasMany, "session", "id", "local_shell_session", "session_id", true, Action::Cascade,
        std::nullopt}},
      {SessionRelation::PortForwarding,
       {RelationKind::HasMany, "session", "id", "port_forwarding", "session_id", true, Action::Cascade, std::nullopt}},
      {SessionRelation::RdpSession,
       {RelationKind::HasMany, "session", "id", "rdp_session", "session_id", true, Action::Cascade, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e::session::relation_def(c.relation), c.expected) << static_cast<int>(c.relation);
  // Unlike the session's details, this relation carries no action.
  EXPECT_EQ(e::shortcut_cmd::has_many_groups.def(),
            (entity::RelationDef{RelationKind::HasMany, "shortcut_cmd", "id", "shortcut_cmd_group", "shortcut_cmd_id",
                                 true, std::nullopt, std::nullopt}));
  // The same link seen from the other end, so the flag turns over.
  EXPECT_EQ(e::shortcut_cmd_group::belongs_to_shortcut_cmd.def().owner, false);
}

}  // namespace
