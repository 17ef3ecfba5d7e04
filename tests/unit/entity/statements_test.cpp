// The SQL the layer issues, byte for byte, as SQLite sees it start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/entities/env_var.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/history_cmd.hpp"
#include "entity/entities/relations.hpp"
#include "entity/entities/ssh_session.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using entity_test::at;
using entity_test::StatementLog;
using Link = e::shortcut_cmd_group::Model;
using Strings = std::vector<std::string>;

const std::string kLinkColumns =
    R"("shortcut_cmd_group"."id", "shortcut_cmd_group"."group_id", "shortcut_cmd_group"."shortcut_cmd_id", )"
    R"("shortcut_cmd_group"."created_at", "shortcut_cmd_group"."updated_at")";
const std::string kFindLink =
    "SELECT " + kLinkColumns + R"( FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."id" = ? LIMIT ?)";

e::shortcut_cmd_group::Form new_link(const std::string& id) {
  auto form = e::shortcut_cmd_group::Form::new_form();
  form.set(&Link::id, id).set(&Link::group_id, std::string("g")).set(&Link::shortcut_cmd_id, std::string("c"));
  form.set(&Link::created_at, at());
  return form;
}

class Statements : public entity_test::EntityDb {};

TEST_F(Statements, EveryOperationOfTheLinkTable) {
  StatementLog log(conn());
  ASSERT_TRUE(entity::insert(conn(), new_link("l1")));
  EXPECT_EQ(
      log.take(),
      (Strings{
          R"(INSERT INTO "shortcut_cmd_group" ("id", "group_id", "shortcut_cmd_id", "created_at") VALUES (?, ?, ?, ?))",
          kFindLink}));

  auto found = entity::find_by_id<Link>(conn(), "l1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(log.take(), Strings{kFindLink});

  auto form = e::shortcut_cmd_group::Form::from_record(**found);
  form.set(&Link::group_id, std::string("g2"));
  ASSERT_TRUE(entity::update(conn(), form));
  EXPECT_EQ(
      log.take(),
      (Strings{R"(UPDATE "shortcut_cmd_group" SET "group_id" = ? WHERE "shortcut_cmd_group"."id" = ?)", kFindLink}));

  ASSERT_TRUE(entity::Select<Link>().all(conn()));
  EXPECT_EQ(log.take(), Strings{"SELECT " + kLinkColumns + R"( FROM "shortcut_cmd_group")"});

  const std::vector<std::string> ids{"a", "b"};
  ASSERT_TRUE(entity::Select<Link>()
                  .where(entity::eq(&Link::group_id, "g2"))
                  .where(entity::in(&Link::shortcut_cmd_id, ids) || entity::is_null(&Link::updated_at))
                  .where(entity::like(&Link::id, "l%") && entity::is_not_null(&Link::created_at))
                  .order_by(entity::desc(&Link::created_at))
                  .order_by(entity::asc(&Link::id))
                  .limit(10)
                  .all(conn()));
  EXPECT_EQ(
      log.take(),
      Strings{"SELECT " + kLinkColumns +
              R"( FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."group_id" = ? AND )"
              R"(("shortcut_cmd_group"."shortcut_cmd_id" IN (?, ?) OR "shortcut_cmd_group"."updated_at" IS NULL) AND )"
              R"(("shortcut_cmd_group"."id" LIKE ? AND "shortcut_cmd_group"."created_at" IS NOT NULL) )"
              R"(ORDER BY "shortcut_cmd_group"."created_at" DESC, "shortcut_cmd_group"."id" ASC LIMIT ?)"});

  ASSERT_TRUE(entity::Select<Link>().where(entity::ne(&Link::group_id, "x")).count(conn()));
  EXPECT_EQ(log.take(),
            Strings{R"(SELECT COUNT(*) FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."group_id" <> ?)"});

  ASSERT_TRUE(entity::Select<Link>().one(conn()));
  EXPECT_EQ(log.take(), Strings{"SELECT " + kLinkColumns + R"( FROM "shortcut_cmd_group" LIMIT ?)"});

  ASSERT_TRUE(entity::update_plain(conn(), form));
  ASSERT_TRUE(entity::insert_plain(conn(), new_link("l2")));
  EXPECT_EQ(
      log.take(),
      (Strings{
          R"(UPDATE "shortcut_cmd_group" SET "group_id" = ? WHERE "shortcut_cmd_group"."id" = ?)",
          R"(INSERT INTO "shortcut_cmd_group" ("id", "group_id", "shortcut_cmd_id", "created_at") VALUES (?, ?, ?, ?))"}));

  auto assignment = e::shortcut_cmd_group::Form::new_form();
  assignment.set(&Link::group_id, std::string("g3"));
  ASSERT_TRUE(entity::update_where(conn(), assignment, entity::eq(&Link::group_id, "g2")));
  ASSERT_TRUE(entity::delete_where<Link>(conn(), entity::eq(&Link::shortcut_cmd_id, "none")));
  EXPECT_EQ(log.take(),
            (Strings{R"(UPDATE "shortcut_cmd_group" SET "group_id" = ? WHERE "shortcut_cmd_group"."group_id" = ?)",
                     R"(DELETE FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."shortcut_cmd_id" = ?)"}));

  ASSERT_TRUE(entity::remove(conn(), form));
  EXPECT_EQ(log.take(), Strings{R"(DELETE FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."id" = ?)"});

  {
    auto transaction = utils::sqlite::Transaction::begin(conn());
    ASSERT_TRUE(transaction);
    const std::vector<e::shortcut_cmd_group::Form> forms{new_link("m1"), new_link("m2")};
    ASSERT_TRUE(entity::insert_many(*transaction, forms));
    auto stamp = e::shortcut_cmd_group::Form::new_form();
    stamp.set(&Link::updated_at, at());
    const std::vector<std::string> both{"m1", "m2"};
    ASSERT_TRUE(entity::update_by_ids<Link>(*transaction, stamp, both));
    ASSERT_TRUE(entity::delete_by_ids<Link>(*transaction, both));
    ASSERT_TRUE(entity::delete_all<Link>(*transaction));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(
      log.take(),
      (Strings{
          "BEGIN",
          R"(INSERT INTO "shortcut_cmd_group" ("id", "group_id", "shortcut_cmd_id", "created_at") VALUES (?, ?, ?, ?), (?, ?, ?, ?))",
          R"(UPDATE "shortcut_cmd_group" SET "updated_at" = ? WHERE "shortcut_cmd_group"."id" IN (?, ?))",
          R"(DELETE FROM "shortcut_cmd_group" WHERE "shortcut_cmd_group"."id" IN (?, ?))",
          R"(DELETE FROM "shortcut_cmd_group")", "COMMIT"}));
}

TEST_F(Statements, JoinsAlongTheCommandsLinks) {
  StatementLog log(conn());
  ASSERT_TRUE(
      entity::select_with_related(conn(), e::shortcut_cmd::has_many_groups,
                                  entity::Select<e::shortcut_cmd::Model>().where(entity::eq(&Link::group_id, "g"))));
  EXPECT_EQ(
      log.take(),
      Strings{
          R"(SELECT "shortcut_cmd"."id" AS "A_id", "shortcut_cmd"."name" AS "A_name", "shortcut_cmd"."desc" AS "A_desc", )"
          R"("shortcut_cmd"."cmd" AS "A_cmd", "shortcut_cmd"."order" AS "A_order", "shortcut_cmd"."args" AS "A_args", )"
          R"("shortcut_cmd"."source_url" AS "A_source_url", "shortcut_cmd"."created_at" AS "A_created_at", )"
          R"("shortcut_cmd"."updated_at" AS "A_updated_at", "shortcut_cmd_group"."id" AS "B_id", )"
          R"("shortcut_cmd_group"."group_id" AS "B_group_id", "shortcut_cmd_group"."shortcut_cmd_id" AS "B_shortcut_cmd_id", )"
          R"("shortcut_cmd_group"."created_at" AS "B_created_at", "shortcut_cmd_group"."updated_at" AS "B_updated_at" )"
          R"(FROM "shortcut_cmd" LEFT JOIN "shortcut_cmd_group" ON "shortcut_cmd"."id" = "shortcut_cmd_group"."shortcut_cmd_id" )"
          R"(WHERE "shortcut_cmd_group"."group_id" = ?)"});

  e::shortcut_cmd::Model command{"c",          "n",          std::nullopt, "ls",        std::nullopt,
                                 std::nullopt, std::nullopt, at(),         std::nullopt};
  ASSERT_TRUE(entity::find_related(conn(), e::shortcut_cmd::has_many_groups, command));
  EXPECT_EQ(log.take(), Strings{"SELECT " + kLinkColumns +
                                R"( FROM "shortcut_cmd_group" INNER JOIN "shortcut_cmd" ON "shortcut_cmd"."id" = )"
                                R"("shortcut_cmd_group"."shortcut_cmd_id" WHERE "shortcut_cmd"."id" = ?)"});
}

TEST_F(Statements, KeywordsAreQuotedEverywhere) {
  StatementLog log(conn());
  using Group = e::group::Model;
  auto group = e::group::Form::new_form();
  group.set(&Group::id, std::string("1")).set(&Group::name, std::string("默认")).set(&Group::type, std::int16_t{3});
  group.set(&Group::created_at, at());
  ASSERT_TRUE(entity::insert_plain(conn(), group));
  ASSERT_TRUE(entity::Select<Group>().order_by(entity::asc(&Group::type)).all(conn()));

  using History = e::history_cmd::Model;
  auto history = e::history_cmd::Form::new_form();
  // The key of an auto-increment table is never written, even when the form holds one.
  history.set(&History::id, 77).set(&History::cmd, std::string("ls")).set(&History::type, std::string("1"));
  history.set(&History::session_id, std::string("s")).set(&History::index, 1);
  auto saved = entity::insert(conn(), history);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->id, 1);

  using Env = e::env_var::Model;
  auto env = e::env_var::Form::new_form();
  env.set(&Env::id, std::string("v")).set(&Env::group_id, std::string("1")).set(&Env::var_name, std::string("A"));
  env.set(&Env::created_at, at());
  ASSERT_TRUE(entity::insert_plain(conn(), env));
  env.set(&Env::order, std::int16_t{4});
  ASSERT_TRUE(
      entity::update_plain(conn(), e::env_var::Form::from_record(env.values()).set(&Env::order, std::int16_t{4})));

  EXPECT_EQ(
      log.take(),
      (Strings{
          R"(INSERT INTO "group" ("id", "name", "type", "created_at") VALUES (?, ?, ?, ?))",
          R"(SELECT "group"."id", "group"."name", "group"."type", "group"."created_at", "group"."updated_at" FROM "group" ORDER BY "group"."type" ASC)",
          R"(INSERT INTO "history_cmd" ("cmd", "type", "session_id", "index") VALUES (?, ?, ?, ?))",
          R"(SELECT "history_cmd"."id", "history_cmd"."cmd", "history_cmd"."type", "history_cmd"."session_id", "history_cmd"."index" FROM "history_cmd" WHERE "history_cmd"."id" = ? LIMIT ?)",
          R"(INSERT INTO "env_var" ("id", "group_id", "var_name", "created_at") VALUES (?, ?, ?, ?))",
          R"(UPDATE "env_var" SET "order" = ? WHERE "env_var"."id" = ?)"}));
}

TEST_F(Statements, InsertListsFieldsInDeclarationOrderNotSchemaOrder) {
  using Ssh = e::ssh_session::Model;
  auto form = e::ssh_session::Form::new_form();
  form.set(&Ssh::id, std::string("s")).set(&Ssh::session_id, std::string("n")).set(&Ssh::ip, std::string("h"));
  form.set(&Ssh::port, std::uint16_t{22}).set(&Ssh::tty_type, std::string("xterm")).set(&Ssh::created_at, at());
  form.mark_all_as_set();
  for (auto member :
       {&Ssh::jump_host_id, &Ssh::username, &Ssh::pwd, &Ssh::http_proxy_host, &Ssh::socket_proxy_host,
        &Ssh::proxy_username, &Ssh::proxy_pwd, &Ssh::login_shell, &Ssh::private_key, &Ssh::login_credentials_id})
    form.set(member, std::nullopt);
  form.set(&Ssh::proxy_type, 0).set(&Ssh::auth_type, 0).set(&Ssh::x11, false).set(&Ssh::agent_forward, false);
  form.set(&Ssh::http_proxy_port, std::nullopt).set(&Ssh::socket_proxy_port, std::nullopt);
  form.set(&Ssh::forwards, std::nullopt).set(&Ssh::inactivity_timeout, std::nullopt);
  form.set(&Ssh::keepalive_max, std::nullopt).set(&Ssh::keepalive_interval, std::nullopt);
  form.set(&Ssh::interactive, std::nullopt).set(&Ssh::reuse_session, std::nullopt);
  form.set(&Ssh::monitor_enabled, std::nullopt).set(&Ssh::init_shell_enabled, std::nullopt);
  form.set(&Ssh::updated_at, std::nullopt);
  StatementLog log(conn());
  ASSERT_TRUE(entity::insert_plain(conn(), form));
  EXPECT_EQ(
      log.take(),
      Strings{
          R"(INSERT INTO "ssh_session" ("id", "session_id", "proxy_type", "jump_host_id", "tty_type", "ip", "port", )"
          R"("username", "pwd", "http_proxy_host", "http_proxy_port", "socket_proxy_host", "socket_proxy_port", )"
          R"("proxy_username", "proxy_pwd", "auth_type", "forwards", "x11", "agent_forward", "inactivity_timeout", )"
          R"("keepalive_max", "keepalive_interval", "login_shell", "private_key", "interactive", "login_credentials_id", )"
          R"("reuse_session", "monitor_enabled", "init_shell_enabled", "created_at", "updated_at") VALUES )"
          R"((?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))"});
}

TEST_F(Statements, MisusedFormsIssueNothing) {
  StatementLog log(conn());
  auto no_id = e::shortcut_cmd_group::Form::new_form();
  no_id.set(&Link::group_id, std::string("g"));
  auto updated = entity::update(conn(), no_id);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "cannot update a shortcut_cmd_group row whose id slot is not set");
  auto removed = entity::remove(conn(), no_id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "cannot delete a shortcut_cmd_group row whose id slot is not set");
  ASSERT_FALSE(entity::update_plain(conn(), no_id));

  // Nothing to write: no statement at all (an empty SET would be a syntax error).
  auto nothing_set = e::shortcut_cmd_group::Form::new_form();
  nothing_set.set(&Link::id, std::string("l1"));
  EXPECT_EQ(entity::update_plain(conn(), nothing_set), 0);
  EXPECT_EQ(entity::update_where(conn(), e::shortcut_cmd_group::Form::new_form(), entity::eq(&Link::id, "l1")), 0);

  {
    auto transaction = utils::sqlite::Transaction::begin(conn());
    ASSERT_TRUE(transaction);
    log.take();
    auto other = new_link("b");
    other.set(&Link::updated_at, at());
    const std::vector<e::shortcut_cmd_group::Form> unequal{new_link("a"), other};
    auto many = entity::insert_many(*transaction, unequal);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "insert_many: every shortcut_cmd_group form must fill the same slots");
  }
  EXPECT_EQ(log.take(), Strings{"ROLLBACK"});

  // Every slot not set.
  auto empty = entity::insert_plain(conn(), e::group::Form::new_form());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "NOT NULL constraint failed: group.id");
  EXPECT_EQ(log.take(), Strings{R"(INSERT INTO "group" DEFAULT VALUES)"});
}

}  // namespace
