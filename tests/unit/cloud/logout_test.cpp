/*
 * Runs server_logout through a dispatcher against a service database and checks what it leaves
 * behind. fill() puts one row in each user table, open_shell() registers fake terminals, ask()
 * sends the command, and count(), query() and dump() read the tables back. A successful logout has
 * to empty the user tables, leave one fresh config row and close the terminals; a refused one has
 * to leave rows and terminals as they were.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/args.hpp"
#include "plugin/cloud/server_plugin.hpp"
#include "support/service_db.hpp"
#include "unit/dispatch/calls.hpp"
#include "unit/terminal/fakes.hpp"
#include "utils/log.hpp"

namespace {

using norvik_test::call;

// Logout must empty these tables, except that config ends up with one new row. Names such as group
// are SQL keywords, so the helpers put each table name in double quotes.
const std::vector<std::string> kUserTables = {
    "base_setup", "config", "group", "login_credentials", "session", "ssh_session", "env_var", "shortcut_cmd",
    "shortcut_cmd_group", "file_favorites", "telnet_session", "docker_session", "rdp_session", "local_shell_session",
    "port_forwarding", "history_cmd"};

class Logout : public ::testing::Test {
 protected:
  // The dispatcher needs both parts: the commands bound to the server service, and the shell
  // manager as managed state. WithoutTheShellManager leaves the second one out.
  Logout() {
    plugin::server_plugin::register_commands(dispatcher_, db_.services().server);
    dispatcher_.state().manage(shells_);
  }

  // ASSERT_TRUE leaves just this helper, so a failed statement is reported and the calling test
  // carries on.
  void exec(const std::string& sql) {
    auto lease = db_.database().acquire();
    ASSERT_TRUE((*lease)->exec(sql)) << sql;
  }
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto lease = db_.database().acquire();
    auto stmt = (*lease)->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    while (*stmt->step()) {
      std::vector<std::string> row;
      // NULL becomes a marker text so that it compares unequal to an empty string.
      for (int i = 0; i < stmt->column_count(); ++i) row.push_back(stmt->column_is_null(i) ? "<null>" : stmt->column_text(i));
      out.push_back(std::move(row));
    }
    return out;
  }
  std::int64_t count(const std::string& table) { return std::stoll(query("SELECT COUNT(*) FROM \"" + table + "\"")[0][0]); }
  // Every user table's rows, plus the two kept ones, as one comparable value.
  std::map<std::string, std::vector<std::vector<std::string>>> dump() {
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    for (const auto& table : kUserTables) out[table] = query("SELECT * FROM \"" + table + "\" ORDER BY rowid");
    out["deletion_log"] = query("SELECT * FROM deletion_log ORDER BY rowid");
    out["cmd"] = query("SELECT * FROM cmd ORDER BY rowid");
    return out;
  }
  // One row in every user table, filled from the schema (any NOT NULL column gets a value of its type).
  void fill() {
    // The made-up values match no parent rows, so foreign keys are off while the rows go in.
    exec("PRAGMA foreign_keys = OFF");
    for (const auto& table : kUserTables) {
      std::string names, values;
      for (const auto& column : query("SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')")) {
        names += (names.empty() ? "\"" : ",\"") + column[0] + "\"";
        // A column whose type contains INT, BOOL or REAL gets 1, any other gets 'v-' plus its
        // name: a text column id becomes 'v-id', a value the logout test looks for later.
        const bool number = column[1].find("INT") != std::string::npos || column[1].find("BOOL") != std::string::npos ||
                            column[1].find("REAL") != std::string::npos;
        values += std::string(values.empty() ? "" : ",") + (number ? "1" : "'v-" + column[0] + "'");
      }
      // Clearing first keeps it at one row per table when fill() runs again in the same test.
      exec("DELETE FROM \"" + table + "\"");
      exec("INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + values + ")");
    }
    exec("INSERT OR REPLACE INTO cmd (id, cmd, desc) VALUES ('c1', 'git', 'd')");
    exec("PRAGMA foreign_keys = ON");
  }
  std::shared_ptr<terminal_test::FakeShell> open_shell(std::uint8_t n) {
    auto shell = std::make_shared<terminal_test::FakeShell>();
    shells_->register_shell(terminal_test::token_n(n), shell);
    return shell;
  }
  std::string ask(const std::string& command) {
    auto answer = call(dispatcher_, command, "{}");
    if (!answer) return "<no answer>";
    return answer->rejected() ? "rejected: " + answer->value.get<std::string>() : answer->value.dump();
  }
  std::vector<std::string> errors() const { return capture_.messages("app", utils::log::Level::Error); }

  utils::log::Capture capture_;
  test_support::ServiceDb db_;
  std::shared_ptr<tty::ShellManager> shells_ = std::make_shared<tty::ShellManager>();
  plugin::Dispatcher dispatcher_;
};

TEST_F(Logout, EmptiesTheUserDataAndClosesEveryTerminal) {
  fill();
  const auto deletion_log = query("SELECT * FROM deletion_log");
  auto a = open_shell(1);
  auto b = open_shell(2);
  ASSERT_EQ(ask("server_logout"), "null");
  for (const auto& table : kUserTables) {
    if (table == "config") continue;
    EXPECT_EQ(count(table), 0) << table;
  }
  // One fresh default settings row, with the default environment group.
  const auto config = query("SELECT env_id, id FROM config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0][0], "1");
  // fill() stored 'v-id', so a different id shows that the row was replaced and not just kept.
  EXPECT_NE(config[0][1], "v-id");
  EXPECT_EQ(query("SELECT * FROM deletion_log"), deletion_log);
  EXPECT_EQ(count("cmd"), 1);
  EXPECT_TRUE(a->got_close());
  EXPECT_TRUE(b->got_close());
  EXPECT_EQ(shells_->size(), 0u);
  EXPECT_FALSE(shells_->write(terminal_test::token_n(1), "x"));
  EXPECT_TRUE(errors().empty());

  // Again, on empty tables.
  ASSERT_EQ(ask("server_logout"), "null");
  EXPECT_EQ(count("config"), 1);
}

TEST_F(Logout, AFailureLeavesEverythingAsItWas) {
  // The two triggers stop the logout at different steps: one while it deletes from history_cmd,
  // the other when it inserts the new config row after the old data has gone. Both times the whole
  // database must come back, and the terminal must still be open.
  for (const std::string trigger :
       {"CREATE TRIGGER refuse BEFORE DELETE ON history_cmd BEGIN SELECT RAISE(ABORT, 'refused'); END",
        "CREATE TRIGGER refuse BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'refused'); END"}) {
    fill();
    exec(trigger);
    const auto before = dump();
    auto shell = open_shell(7);
    capture_.clear();
    EXPECT_EQ(ask("server_logout"), "rejected: refused");
    EXPECT_EQ(dump(), before) << trigger;
    EXPECT_FALSE(shell->got_close());
    EXPECT_EQ(shells_->size(), 1u);
    EXPECT_EQ(errors(), std::vector<std::string>{"refused"});
    // The trigger has to go before the next round, because fill() itself deletes from history_cmd
    // and inserts into config.
    exec("DROP TRIGGER refuse");
    shells_->close_all_shells();
  }
}

// With no manager in the dispatcher's state the command is rejected and the data stays, so a
// missing manager cannot lead to a half-done logout.
TEST_F(Logout, WithoutTheShellManager) {
  fill();
  const auto before = dump();
  plugin::Dispatcher bare;
  plugin::server_plugin::register_commands(bare, db_.services().server);
  auto answer = call(bare, "server_logout", "{}");
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value.get<std::string>(), plugin::state_not_managed_text("manager", "server_logout"));
  EXPECT_EQ(dump(), before);
}

}  // namespace
