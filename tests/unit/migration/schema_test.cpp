// What the finished schema does: column shapes, constraints, defaults and the one foreign key.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>

#include "helpers.hpp"
#include "utils/time/datetime.hpp"

namespace migration_test {
namespace {

// One table_info row as "name type[ NOT NULL][ DEFAULT x][ PK]". SQLite spells the type names it
// knows in its own case, so the type is compared lower-cased.
std::vector<std::string> shape(Connection& db, const std::string& table) {
  auto statement = db.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns a vector.
  EXPECT_TRUE(statement);
  EXPECT_TRUE(statement->bind(1, table));
  std::vector<std::string> out;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row);
    // Ends the loop both on a failed step and after the last row. A table that does not exist
    // gives no rows and no error, so its shape is an empty list, which differs from every entry
    // expected below.
    if (!row || !*row) break;
    std::string type = statement->column_text(1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string line = statement->column_text(0) + " " + type;
    if (statement->column_int64(2)) line += " NOT NULL";
    // SQLite reports a default as the text of its expression, quotes included, so the text default
    // of env_id reads DEFAULT '1' and a number reads DEFAULT 0. A column without a default has
    // NULL here. The text is not lower-cased, so FALSE and CURRENT_TIMESTAMP must match in case.
    if (!statement->column_is_null(3)) line += " DEFAULT " + statement->column_text(3);
    // The value is the column's position within the primary key, counted from 1, and 0 for columns
    // outside it.
    if (statement->column_int64(4)) line += " PK";
    out.push_back(line);
  }
  return out;
}

TEST(Schema, TableShapes) {
  // The order of the columns is part of the check. SQLite puts a column added by ALTER TABLE at
  // the end, which is why the proxy columns of telnet_session come after updated_at. A new
  // migration that adds, drops or retypes a column needs its change made here, in the place where
  // the column lands. The order of the tables does not matter, since each is looked up by name.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"ssh_session",
       {"id varchar NOT NULL PK",
        "proxy_type integer NOT NULL",
        "tty_type varchar NOT NULL",
        "session_id varchar NOT NULL",
        "ip varchar NOT NULL",
        "port integer NOT NULL",
        "username varchar",
        "pwd varchar",
        "private_key_files varchar",
        "passphrase varchar",
        "http_proxy_host varchar",
        "http_proxy_port integer",
        "socket_proxy_host varchar",
        "socket_proxy_port integer",
        "forwards json_text",
        "x11 boolean",
        "agent_forward boolean",
        "inactivity_timeout integer",
        "keepalive_interval integer",
        "keepalive_max integer",
        "auth_type integer",
        "private_key varchar",
        "need_input_passphrase boolean",
        "jump_host_id varchar",
        "login_shell varchar",
        "login_credentials_id varchar",
        "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text",
        "interactive boolean",
        "reuse_session boolean",
        "monitor_enabled boolean",
        "init_shell_enabled boolean",
        "proxy_pwd varchar",
        "proxy_username varchar"}},
      {"group",
       {"id varchar NOT NULL PK", "name varchar NOT NULL", "type integer NOT NULL",
        "created_at timestamp_text NOT NULL", "updated_at timestamp_text"}},
      {"session",
       {"id varchar NOT NULL PK", "session_name varchar NOT NULL", "type integer NOT NULL",
        "group_id varchar NOT NULL", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text", "order integer DEFAULT 0", "icon varchar", "temp boolean"}},
      {"shortcut_cmd",
       {"id varchar NOT NULL PK", "name varchar NOT NULL", "args json_text", "cmd varchar NOT NULL",
        "desc varchar", "source_url varchar", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text", "order integer DEFAULT 0"}},
      {"shortcut_cmd_group",
       {"id varchar NOT NULL PK", "group_id varchar NOT NULL", "shortcut_cmd_id varchar NOT NULL",
        "created_at timestamp_text NOT NULL", "updated_at timestamp_text"}},
      {"config",
       {"id varchar NOT NULL PK", "terminal json_text NOT NULL", "app json_text NOT NULL",
        "hotkeys json_text NOT NULL", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text", "env_id varchar NOT NULL DEFAULT '1'", "highlight json_text",
        "command_prompt json_text", "sync_settings json_text"}},
      {"login_credentials",
       {"id varchar NOT NULL PK", "pwd varchar", "name varchar", "auth_type integer",
        "username varchar", "private_key varchar", "need_input_passphrase boolean",
        "created_at timestamp_text NOT NULL", "updated_at timestamp_text", "interactive boolean"}},
      {"base_setup",
       {"id text NOT NULL PK", "sync_key text", "sync_data_version text", "webdav_endpoint varchar",
        "sync_type integer", "webdav_username varchar", "webdav_password varchar",
        "webdav_path varchar", "last_modified_time varchar", "local_sync_path varchar"}},
      {"env_var",
       {"id varchar NOT NULL PK", "var_name varchar NOT NULL", "init_value varchar",
        "group_id varchar", "created_at timestamp_text NOT NULL", "updated_at timestamp_text",
        "order integer DEFAULT 0"}},
      {"history_cmd",
       {"id integer NOT NULL PK", "cmd varchar NOT NULL", "type varchar", "session_id varchar",
        "index integer NOT NULL"}},
      {"cmd",
       {"id varchar NOT NULL PK", "cmd varchar NOT NULL", "desc varchar", "options json_text",
        "p_cmd varchar"}},
      {"deletion_log",
       {"id varchar NOT NULL PK", "entity_type varchar NOT NULL", "entity_id varchar NOT NULL",
        "deleted_at timestamp_text NOT NULL"}},
      {"port_forwarding",
       {"id varchar NOT NULL PK", "session_id varchar NOT NULL", "forward_type smallint NOT NULL",
        "status smallint NOT NULL", "port integer", "host varchar", "target_host varchar",
        "target_port integer", "description varchar",
        "created_at timestamp_with_timezone_text NOT NULL DEFAULT CURRENT_TIMESTAMP",
        "updated_at timestamp_with_timezone_text DEFAULT CURRENT_TIMESTAMP"}},
      {"file_favorites",
       {"id varchar NOT NULL PK", "path varchar", "type varchar", "session_id varchar",
        "created_at timestamp_text NOT NULL", "updated_at timestamp_text"}},
      {"local_shell_session",
       {"id varchar NOT NULL PK", "args varchar", "env varchar", "run_as_admin blob", "cwd varchar",
        "command varchar", "session_id varchar", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text"}},
      {"docker_session",
       {"id varchar NOT NULL PK", "proxy_type integer NOT NULL", "session_id varchar NOT NULL",
        "ip varchar NOT NULL", "port integer NOT NULL", "http_proxy_host varchar",
        "http_proxy_port integer", "socket_proxy_host varchar", "jump_host_id varchar",
        "socket_proxy_port integer", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text"}},
      {"telnet_session",
       {"id varchar NOT NULL PK", "session_id varchar NOT NULL", "ip varchar NOT NULL",
        "port integer NOT NULL", "connect_timeout integer", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text", "proxy_type integer NOT NULL DEFAULT 0",
        "http_proxy_host varchar", "jump_host_id varchar", "http_proxy_port integer",
        "socket_proxy_host varchar", "socket_proxy_port integer", "proxy_username varchar",
        "proxy_pwd varchar"}},
      {"rdp_session",
       {"id varchar NOT NULL PK", "session_id varchar NOT NULL", "ip varchar NOT NULL",
        "port integer NOT NULL", "username varchar", "password varchar", "width integer",
        "height integer", "fullscreen boolean NOT NULL DEFAULT FALSE",
        "share_drives boolean NOT NULL DEFAULT FALSE",
        "share_com_ports boolean NOT NULL DEFAULT FALSE",
        "share_printers boolean NOT NULL DEFAULT FALSE",
        "share_clipboard boolean NOT NULL DEFAULT TRUE",
        "audio_output_mode integer NOT NULL DEFAULT 0",
        "microphone_mode integer NOT NULL DEFAULT 0",
        "keyboard_hook_mode integer NOT NULL DEFAULT 2",
        "auto_reconnect boolean NOT NULL DEFAULT TRUE", "created_at timestamp_text NOT NULL",
        "updated_at timestamp_text"}},
      {"seaql_migrations", {"version varchar NOT NULL PK", "applied_at bigint NOT NULL"}},
  };
  // One database serves all tables, as shape() only reads.
  auto db = migrated();
  for (const auto& [table, columns] : expected) {
    // Names the table on failure, since the line number is the same for all of them.
    EXPECT_EQ(shape(db, table), columns) << table;
  }
  // No table of the schema is missing from the table above.
  auto tables = column_texts(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'");
  // Comparing counts is enough. Each expected table has just been matched against a non-empty
  // column list, so it exists, and an equal number leaves no room for another one. sqlite_sequence
  // is left out because SQLite makes it for the AUTOINCREMENT id of history_cmd.
  EXPECT_EQ(tables.size(), expected.size());
}

// The parent row that a forward needs. It ends in a semicolon so that tests can append further
// statements to it, and it names only the columns that must be given, so it doubles as the minimal
// row in the first case below.
constexpr const char* kSession =
    R"(INSERT INTO "session" ("id", "session_name", "type", "group_id", "created_at")
       VALUES ('s1', 'one', 1, 'g', '2025-01-01T00:00:00+00:00');)";

// Each case has a database of its own and ends in one of two ways: the statement fails with an
// exact SQLite message, or it succeeds and a query shows what was stored.
TEST(Schema, ConstraintsAndDefaults) {
  struct Case {
    const char* what;
    // Holds the rows a statement relies on, such as the session of a forward or the first row of a
    // duplicate pair. Without them the statement could fail for another reason than the one
    // tested.
    std::string setup;       // run first, must succeed
    std::string statement;   // its outcome is checked
    // Compared in full, so it also pins down which table and column refused the row.
    std::string error;       // empty: must succeed
    // The empty default lets the failing cases end after their error text. Queries wrap nullable
    // columns in quote(), which turns NULL into the word NULL; a bare NULL would make the whole
    // joined text NULL.
    std::string query = {};  // after success: first column of the first row
    std::string value = {};
  };
  // Some expected values come from SQLite's rules. AUTOINCREMENT remembers the highest id given
  // out: after ids 1 and 2 and the deletion of 2, the next is 3, where a plain rowid would give 2
  // again. Only an INTEGER PRIMARY KEY is filled in by itself, so a text id left out is refused. A
  // blob column converts nothing, so run_as_admin keeps the integer 1, and a varchar column keeps
  // '0127' with its zero. The rdp defaults join to 000010021: four zeros, clipboard 1, two zeros,
  // keyboard hook 2, reconnect 1.
  const std::vector<Case> cases = {
      {"session minimal row", "", kSession, "",
       R"(SELECT quote("order")||','||quote(icon)||','||quote(temp)||','||quote(updated_at) FROM session)",
       "0,NULL,NULL,NULL"},
      {"session needs group_id", "",
       R"(INSERT INTO "session" ("id", "session_name", "type", "created_at") VALUES ('s', 'n', 1, 't'))",
       "NOT NULL constraint failed: session.group_id"},
      {"text id is unique", R"(INSERT INTO "group" VALUES ('g', 'n', 1, 't', NULL))",
       R"(INSERT INTO "group" VALUES ('g', 'm', 1, 't', NULL))",
       "UNIQUE constraint failed: group.id"},
      {"text id is not a rowid alias", "",
       R"(INSERT INTO "group" ("name", "type", "created_at") VALUES ('n', 1, 't'))",
       "NOT NULL constraint failed: group.id"},
      {"history ids are never reused",
       R"(INSERT INTO history_cmd (cmd, "index") VALUES ('a', 1), ('b', 2);
          DELETE FROM history_cmd WHERE id = 2;)",
       R"(INSERT INTO history_cmd (cmd, "index") VALUES ('c', 3))", "",
       "SELECT max(id) FROM history_cmd", "3"},
      {"telnet proxy_type omitted reads 0", "",
       R"(INSERT INTO telnet_session (id, session_id, ip, port, created_at) VALUES ('t', 's', 'h', 23, 'x'))",
       "",
       "SELECT quote(proxy_type)||','||quote(http_proxy_host)||','||quote(proxy_pwd) FROM "
       "telnet_session",
       "0,NULL,NULL"},
      {"telnet proxy_type NULL refused", "",
       R"(INSERT INTO telnet_session (id, session_id, ip, port, created_at, proxy_type) VALUES ('t', 's', 'h', 23, 'x', NULL))",
       "NOT NULL constraint failed: telnet_session.proxy_type"},
      {"local shell row with only id and created_at", "",
       R"(INSERT INTO local_shell_session (id, created_at) VALUES ('l', 'x'))", "",
       "SELECT count(*) FROM local_shell_session WHERE coalesce(args, env, run_as_admin, cwd, "
       "command, session_id) IS NULL",
       "1"},
      {"run_as_admin keeps an integer flag", "",
       R"(INSERT INTO local_shell_session (id, created_at, run_as_admin) VALUES ('l', 'x', 1))", "",
       "SELECT typeof(run_as_admin)||':'||run_as_admin FROM local_shell_session", "integer:1"},
      {"config env_id defaults to the text 1", "",
       R"(INSERT INTO config (id, terminal, app, hotkeys, created_at) VALUES ('c', '{}', '{}', '{}', 'x'))",
       "", "SELECT typeof(env_id)||':'||env_id FROM config", "text:1"},
      {"config env_id NULL refused", "",
       R"(INSERT INTO config (id, terminal, app, hotkeys, created_at, env_id) VALUES ('c', '{}', '{}', '{}', 'x', NULL))",
       "NOT NULL constraint failed: config.env_id"},
      {"rdp defaults", "",
       R"(INSERT INTO rdp_session (id, session_id, ip, port, created_at) VALUES ('r', 's', 'h', 3389, 'x'))",
       "",
       "SELECT "
       "fullscreen||share_drives||share_com_ports||share_printers||share_clipboard||audio_output_"
       "mode||microphone_mode||keyboard_hook_mode||auto_reconnect FROM rdp_session",
       "000010021"},
      {"rdp defaulted column set to NULL refused", "",
       R"(INSERT INTO rdp_session (id, session_id, ip, port, created_at, share_clipboard) VALUES ('r', 's', 'h', 1, 'x', NULL))",
       "NOT NULL constraint failed: rdp_session.share_clipboard"},
      {"base_setup key may be NULL", "", R"(INSERT INTO base_setup (id) VALUES ('b'))", "",
       "SELECT quote(sync_key) FROM base_setup", "NULL"},
      {"deletion log needs entity_type", "",
       R"(INSERT INTO deletion_log (id, entity_id, deleted_at) VALUES ('d', 'e', 'x'))",
       "NOT NULL constraint failed: deletion_log.entity_type"},
      {"forward to a missing session", "",
       R"(INSERT INTO port_forwarding (id, session_id, forward_type, status) VALUES ('p', 'nobody', 1, 0))",
       "FOREIGN KEY constraint failed"},
      {"forward created_at NULL refused", kSession,
       R"(INSERT INTO port_forwarding (id, session_id, forward_type, status, created_at) VALUES ('p', 's1', 1, 0, NULL))",
       "NOT NULL constraint failed: port_forwarding.created_at"},
      {"forward host keeps its text", kSession,
       R"(INSERT INTO port_forwarding (id, session_id, forward_type, status, host) VALUES ('p', 's1', 1, 0, '0127'))",
       "", "SELECT typeof(host)||':'||host FROM port_forwarding", "text:0127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh schema for each case lets them reuse ids such as 's1' and lets the queries go
    // without a WHERE for the row just added.
    auto db = migrated();
    if (!c.setup.empty()) {
      // The setup must pass, as a failure there would otherwise show up as a wrong result of the
      // statement under test.
      ASSERT_TRUE(db.exec_script(c.setup));
    }
    // Foreign keys are checked only on connections where enforcement is on, and a stock SQLite
    // build starts with it off. The case of a forward to a missing session therefore depends on
    // how the connection is opened as well as on the schema.
    auto done = db.exec(c.statement);
    if (!c.error.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, c.error);
      // Nothing was stored, so there is nothing to query.
      continue;
    }
    ASSERT_TRUE(done) << done.error().message;
    if (!c.query.empty()) {
      // The whole first column is compared, not just its first value, so a second row fails the
      // check too.
      EXPECT_EQ(column_texts(db, c.query), std::vector<std::string>{c.value});
    }
  }
}

// Only port_forwarding declares a foreign key to session. The session_id columns of telnet_session
// and local_shell_session are plain text to the database, which neither checks nor follows them.
TEST(Schema, SessionChangesCarryToForwardsOnly) {
  auto db = migrated();
  // The session comes first because the forward is checked against it on insert. The other two
  // rows would be accepted without it.
  ASSERT_TRUE(db.exec_script(std::string(kSession) + R"(
      INSERT INTO port_forwarding (id, session_id, forward_type, status) VALUES ('p', 's1', 1, 0);
      INSERT INTO telnet_session (id, session_id, ip, port, created_at) VALUES ('t', 's1', 'h', 23, 'x');
      INSERT INTO local_shell_session (id, session_id, created_at) VALUES ('l', 's1', 'x');)"));

  // Changing the parent's key shows the update action: the forward follows to s2, while the other
  // two rows keep s1, an id that no session has any more.
  ASSERT_TRUE(db.exec("UPDATE session SET id = 's2' WHERE id = 's1'"));
  EXPECT_EQ(column_texts(db, "SELECT session_id FROM port_forwarding"),
            std::vector<std::string>{"s2"});
  EXPECT_EQ(column_texts(db, "SELECT session_id FROM telnet_session"),
            std::vector<std::string>{"s1"});
  EXPECT_EQ(column_texts(db, "SELECT session_id FROM local_shell_session"),
            std::vector<std::string>{"s1"});

  // Deletes under the new id, so the forward goes only if the update above reached it. The telnet
  // and local shell rows stay, since nothing in the schema removes them along with their session.
  ASSERT_TRUE(db.exec("DELETE FROM session WHERE id = 's2'"));
  EXPECT_EQ(single_int(db, "SELECT count(*) FROM port_forwarding"), 0);
  EXPECT_EQ(single_int(db, "SELECT count(*) FROM telnet_session"), 1);
  EXPECT_EQ(single_int(db, "SELECT count(*) FROM local_shell_session"), 1);
}

// CURRENT_TIMESTAMP gives UTC text without a zone mark. The test brackets the insert between two
// clock readings and checks that the reader turns the text back into a moment between them.
TEST(Schema, ForwardTimesDefaultToNowInUtc) {
  auto db = migrated();
  // Cut to whole seconds because the stored text has no fraction. With an insert at 100.7 the
  // column holds 100, and a lower bound of 100.6 would wrongly reject it.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(db.exec_script(std::string(kSession) + R"(
      INSERT INTO port_forwarding (id, session_id, forward_type, status) VALUES ('p', 's1', 1, 0);)"));
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

  // The insert names neither column, so both values come from their defaults.
  for (const char* column : {"created_at", "updated_at"}) {
    SCOPED_TRACE(column);
    // A column name cannot be bound as a parameter, so it is joined into the text; both names are
    // literals from the loop above.
    auto text = column_texts(db, std::string("SELECT ") + column + " FROM port_forwarding");
    // Stops here if the row is missing, since the lines below index text[0].
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(text[0].size(), 19u) << text[0];  // YYYY-MM-DD HH:MM:SS
    // Ten characters of date come first, so index 10 is the separator: a space, unlike the T in
    // the timestamps the other tests write.
    EXPECT_EQ(text[0][10], ' ');
    auto read = utils::time::parse_db_text(text[0]);
    ASSERT_TRUE(read) << read.error();
    // Text read as local time would miss this range by the zone's offset on a machine whose zone
    // is not UTC.
    EXPECT_GE(read->unix_seconds(), before);
    EXPECT_LE(read->unix_seconds(), after);
  }
}

}  // namespace
}  // namespace migration_test
