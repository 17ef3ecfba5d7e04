// Multi-row writes inside a transaction, split under the variable limit, and the one foreign key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/entities/group.hpp"
#include "entity/entities/history_cmd.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/ssh_session.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using entity_test::at;
using entity_test::scalar;
using entity_test::sql;

class Transactions : public entity_test::EntityDb {
 protected:
  // SQLite's default limit; Debian's build allows more, so the split is exercised at the usual size.
  void SetUp() override { sqlite3_limit(conn().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 32'766); }
};

TEST_F(Transactions, TenThousandHistoryRowsInOneGo) {
  using History = e::history_cmd::Model;
  std::vector<e::history_cmd::Form> forms;
  for (int i = 1; i <= 10'000; ++i) {
    auto form = e::history_cmd::Form::new_form();
    form.set(&History::cmd, "cmd " + std::to_string(i)).set(&History::type, std::string("0"));
    form.set(&History::session_id, std::string("s")).set(&History::index, i);
    forms.push_back(std::move(form));
  }
  entity_test::StatementLog log(conn());
  auto transaction = utils::sqlite::Transaction::begin(conn());
  ASSERT_TRUE(transaction);
  auto written = entity::insert_many(*transaction, forms);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 10'000);
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(log.take().size(), 4u);  // BEGIN, two inserts (8191 + 1809 rows of 4 values), COMMIT
  EXPECT_EQ(scalar(conn(), "SELECT count(*) || ' ' || min(\"index\") || ' ' || max(\"index\") FROM history_cmd"),
            "10000 1 10000");
  EXPECT_EQ(scalar(conn(), "SELECT cmd FROM history_cmd WHERE \"index\" = 9999"), "cmd 9999");
}

TEST_F(Transactions, AFailureInTheLastChunkLeavesNothing) {
  using Group = e::group::Model;
  std::vector<e::group::Form> forms;
  for (int i = 0; i < 10'000; ++i) {
    // The last row repeats the first one's id.
    forms.push_back(
        e::group::Form::from_record(Group{i == 9'999 ? "g0" : "g" + std::to_string(i), "n", 1, at(), std::nullopt}));
  }
  {
    auto transaction = utils::sqlite::Transaction::begin(conn());
    ASSERT_TRUE(transaction);
    auto written = entity::insert_many(*transaction, forms);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "UNIQUE constraint failed: group.id");
    ASSERT_TRUE(transaction->rollback());
  }
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM \"group\""), "0");

  // Deletes and updates by a list of ids longer than the variable limit.
  forms.pop_back();
  std::vector<std::string> ids;
  for (const auto& form : forms) ids.push_back(form.values().id);
  for (int i = 0; i < 30'000; ++i) ids.push_back("unknown" + std::to_string(i));
  auto transaction = utils::sqlite::Transaction::begin(conn());
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(entity::insert_many(*transaction, forms));
  auto rename = e::group::Form::new_form();
  rename.set(&Group::name, std::string("renamed"));
  EXPECT_EQ(entity::update_by_ids<Group>(*transaction, rename, ids), 9'999);
  EXPECT_EQ(scalar(transaction->connection(), "SELECT count(*) FROM \"group\" WHERE name = 'renamed'"), "9999");
  EXPECT_EQ(entity::delete_by_ids<Group>(*transaction, ids), 9'999);
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM \"group\""), "0");
}

TEST_F(Transactions, TheForeignKeyOfPortForwardingActsBothWays) {
  using Rule = e::port_forwarding::Model;
  auto rule = [](const std::string& id, const std::string& session) {
    return e::port_forwarding::Form::from_record(
        Rule{id, session, 1, 1, "127.0.0.1", 8080, "db", 5432, std::nullopt, at(), std::nullopt});
  };
  auto orphan = entity::insert(conn(), rule("p0", "nobody"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");

  sql(conn(),
      "INSERT INTO session (id, session_name, type, group_id, created_at) VALUES "
      "('s1', 'a', 0, 'g', '2025-03-17 08:05:09'), ('s2', 'b', 0, 'g', '2025-03-17 08:05:09');"
      "INSERT INTO ssh_session (id, proxy_type, tty_type, session_id, ip, port, auth_type, x11, agent_forward, "
      "created_at) "
      "VALUES ('d1', 0, '', 's1', 'h', 22, 0, 0, 0, '2025-03-17 08:05:09');");
  for (const auto& [id, session] : {std::pair{"p1", "s1"}, {"p2", "s1"}, {"p3", "s2"}})
    ASSERT_TRUE(entity::insert(conn(), rule(id, session)));

  ASSERT_EQ(entity::remove(conn(), rule("p3", "s2")), 1);  // one rule: the node and the others stay
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM session"), "2");
  // The session goes in one statement with its rules; its ssh_session row (no foreign key) stays.
  EXPECT_EQ(entity::delete_where<e::session::Model>(conn(), entity::eq(&e::session::Model::id, "s1")), 1);
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM port_forwarding"), "0");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ssh_session"), "1");
}

TEST_F(Transactions, OperationsOnAnEndedTransactionFail) {
  auto transaction = utils::sqlite::Transaction::begin(conn());
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->commit());
  auto rows = entity::Select<e::group::Model>().all(*transaction);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "the transaction has already ended");
}

}  // namespace
