// The row reader on rows written by other means: stored value -> field, or the exact error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entity/entities/env_var.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/ssh_session.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using entity_test::sql;

// The first record of M read by a plain select of all its columns, shown by `show`; or the error.
template <class M, class Show>
std::string first(utils::sqlite::Connection& connection, Show show, entity::Select<M> select = {}) {
  auto rows = select.all(connection);
  if (!rows) return rows.error().message;
  if (rows->empty()) return "no record";
  return show(rows->front());
}

template <class T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "absent";
  if constexpr (std::is_same_v<T, std::string>)
    return *value;
  else if constexpr (std::is_same_v<T, bool>)
    return *value ? "true" : "false";
  else
    return std::to_string(*value);
}

const std::string kSsh =
    "INSERT INTO ssh_session (id, proxy_type, tty_type, session_id, ip, port, auth_type, x11, agent_forward, "
    "created_at) VALUES ('s', 0, 'xterm', 'n', 'h', ";
const std::string kShell =
    "INSERT INTO local_shell_session (id, session_id, command, cwd, run_as_admin, created_at, args) VALUES "
    "('l', 'n', 'bash', '/', ";
const std::string kNow = "'2025-03-17 08:05:09'";
const std::string kSession =
    "INSERT INTO session (id, group_id, type, created_at, session_name, temp) VALUES ('n', 'g', 0, "
    "'2025-03-17 08:05:09', ";

std::string decoding(const std::string& column, const std::string& reason) {
  return "Query Error: error occurred while decoding column \"" + column + "\": " + reason;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RowReader, StoredValueToFieldOrError) {
  struct Case {
    std::string name;
    std::string setup;  // raw SQL
    std::function<std::string(utils::sqlite::Connection&)> read;
    std::string expected;
  };
  auto ssh_port = [](auto& c) {
    return first<e::ssh_session::Model>(c, [](auto& m) { return std::to_string(m.port); });
  };
  auto socks_port = [](auto& c) {
    return first<e::ssh_session::Model>(c, [](auto& m) { return shown(m.socket_proxy_port); });
  };
  auto reuse = [](auto& c) { return first<e::ssh_session::Model>(c, [](auto& m) { return shown(m.reuse_session); }); };
  auto admin = [](auto& c) {
    return first<e::local_shell_session::Model>(c,
                                                [](auto& m) { return std::string(m.run_as_admin ? "true" : "false"); });
  };
  auto args = [](auto& c) {
    return first<e::local_shell_session::Model>(c, [](auto& m) { return m.args ? m.args->dump() : "absent"; });
  };
  auto name = [](auto& c) { return first<e::session::Model>(c, [](auto& m) { return m.session_name; }); };
  auto temp = [](auto& c) { return first<e::session::Model>(c, [](auto& m) { return shown(m.temp); }); };

  const Case cases[] = {
      {"u16 at its top", kSsh + "65535, 0, 0, 0, '2025-03-17 08:05:09')", ssh_port, "65535"},
      {"u16 above", kSsh + "65536, 0, 0, 0, '2025-03-17 08:05:09')", ssh_port,
       decoding("port", "integer 65536 is out of range for u16")},
      {"u16 negative", kSsh + "-1, 0, 0, 0, '2025-03-17 08:05:09')", ssh_port,
       decoding("port", "integer -1 is out of range for u16")},
      {"u16 as REAL", kSsh + "22.5, 0, 0, 0, '2025-03-17 08:05:09')", ssh_port,
       decoding("port", "expected INTEGER, found REAL")},
      {"u32 above u16", kSsh + "22, 0, 0, 0, '2025-03-17 08:05:09'); UPDATE ssh_session SET socket_proxy_port = 70000",
       socks_port, "70000"},
      {"u32 negative", kSsh + "22, 0, 0, 0, '2025-03-17 08:05:09'); UPDATE ssh_session SET socket_proxy_port = -1",
       socks_port, decoding("socket_proxy_port", "integer -1 is out of range for u32")},
      {"i16 above",
       "INSERT INTO env_var (id, var_name, group_id, created_at, \"order\") VALUES ('v', 'x', 'g', '2025-03-17 "
       "08:05:09', 40000)",
       [](auto& c) { return first<e::env_var::Model>(c, [](auto& m) { return shown(m.order); }); },
       decoding("order", "integer 40000 is out of range for i16")},
      {"u8 above",
       "INSERT INTO login_credentials (id, name, username, auth_type, created_at) VALUES ('c', 'n', 'u', 256, "
       "'2025-03-17 08:05:09')",
       [](auto& c) {
         return first<e::login_credentials::Model>(c, [](auto& m) { return std::to_string(m.auth_type); });
       },
       decoding("auth_type", "integer 256 is out of range for u8")},
      {"bool 2", kShell + "2, " + kNow + ", NULL)", admin, "true"},
      {"bool 0", kShell + "0, " + kNow + ", NULL)", admin, "false"},
      // A blob column converts nothing, so the text stays text and is no boolean.
      {"bool as TEXT in a blob column", kShell + "'1', " + kNow + ", NULL)", admin,
       decoding("run_as_admin", "expected INTEGER, found TEXT")},
      // A boolean column has NUMERIC affinity: the text '0' is stored as the integer 0.
      {"bool as TEXT in a boolean column", kSession + "'x', '0')", temp, "false"},
      {"bool NULL, optional", kSession + "'x', NULL)", temp, "absent"},
      {"text as BLOB", kSession + "X'41', NULL)", name, decoding("session_name", "expected TEXT, found BLOB")},
      {"text not UTF-8", kSession + "CAST(X'C328' AS TEXT), NULL)", name,
       decoding("session_name", "text is not valid UTF-8")},
      {"text with an embedded NUL", kSession + "'a' || char(0) || 'b', NULL)", name, std::string("a\0b", 3)},
      {"JSON text kept in member order", kShell + "0, " + kNow + ", '{\"b\":1,\"a\":[true,null]}')", args,
       "{\"b\":1,\"a\":[true,null]}"},
      {"JSON text that is no JSON", kShell + "0, " + kNow + ", 'not json')", args,
       decoding("args", "invalid literal at line 1 column 2")},
      {"JSON 127 levels deep", kShell + "0, " + kNow + ", '" + nested(127) + "')", args, nested(127)},
      {"JSON 128 levels deep", kShell + "0, " + kNow + ", '" + nested(128) + "')", args,
       decoding("args", "recursion limit exceeded at line 1 column 128")},
      {"NULL in a required column",
       "INSERT INTO local_shell_session (id, session_id, command, run_as_admin, created_at) VALUES ('l', 'n', 'c', 0, "
       "'2025-03-17 08:05:09')",
       admin, "Type Error: A null value was encountered while decoding \"cwd\""},
      {"NULL where the schema allows it but the model does not",
       "INSERT INTO ssh_session (id, proxy_type, tty_type, session_id, ip, port, x11, agent_forward, created_at) "
       "VALUES ('s', 0, '', 'n', 'h', 22, 0, 0, '2025-03-17 08:05:09')",
       ssh_port, "Type Error: A null value was encountered while decoding \"auth_type\""},
      {"NULL in an optional column", kSsh + "22, 0, 0, 0, '2025-03-17 08:05:09')", reuse, "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = test_support::MigratedDb::create();
    sql(db.connection(), c.setup);
    EXPECT_EQ(c.read(db.connection()), c.expected);
  }
}

TEST(RowReader, PartialSelectsAndPrefixes) {
  auto db = test_support::MigratedDb::create();
  auto& c = db.connection();
  sql(c,
      "INSERT INTO session (id, group_id, session_name, type, created_at, icon) VALUES ('n', 'g', 'x', 9, '1970-01-01 "
      "00:00:00', 'i')");
  using Model = e::session::Model;

  // Unlisted optional fields are absent; an unlisted required field fails.
  auto some = entity::Select<Model>().only(&Model::id, &Model::session_name, &Model::type, &Model::created_at).all(c);
  ASSERT_TRUE(some) << some.error().message;
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0], (Model{"n", std::nullopt, "x", 9, std::nullopt, std::nullopt, std::nullopt,
                               utils::DateTime(0, 0), std::nullopt}));
  auto missing = entity::Select<Model>().only(&Model::id, &Model::session_name, &Model::created_at).all(c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query Error: no column found for name: type");

  // Under a prefix the looked-up name carries it.
  auto statement = c.prepare("SELECT 'n' AS A_id, NULL AS A_session_name, 0 AS A_type, 0 AS A_created_at");
  ASSERT_TRUE(statement);
  entity::RowSet rows(*statement);
  std::string error;
  std::optional<Model> second;
  ASSERT_TRUE(rows.for_each([&](const entity::Row& row) -> utils::Result<void> {
    auto record = row.record<Model>("A_");
    if (!record) error = record.error().message;
    second = row.optional_record<Model>("A_");
    return {};
  }));
  EXPECT_EQ(error, "Type Error: A null value was encountered while decoding \"A_session_name\"");
  EXPECT_FALSE(second);
}

TEST(RowReader, OneBadRowFailsTheWholeSelect) {
  auto db = test_support::MigratedDb::create();
  sql(db.connection(),
      "INSERT INTO env_var (id, var_name, group_id, created_at) VALUES ('a', 'x', 'g', '2025-03-17 08:05:09'), "
      "('b', 'y', NULL, '2025-03-17 08:05:09'), ('c', 'z', 'g', '2025-03-17 08:05:09')");
  auto rows = entity::Select<e::env_var::Model>().all(db.connection());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "Type Error: A null value was encountered while decoding \"group_id\"");
}

// Rows are read into the result's own elements, and a reader may keep one record from row to row:
// a row with NULL in the optional columns must come back with them absent, not with the values of
// the row before.
TEST(RowReader, EachRowReadsOnlyItsOwnValues) {
  auto db = test_support::MigratedDb::create();
  auto& c = db.connection();
  sql(c,
      "INSERT INTO session (id, group_id, session_name, type, icon, \"order\", temp, created_at, updated_at) VALUES "
      "('full', 'g', 'first', 1, 'linux', 3, 1, '2025-03-17 08:05:09', '2025-03-18 08:05:09'), "
      "('bare', 'g', 'second', 2, NULL, NULL, NULL, '1970-01-01 00:00:00', NULL)");
  using Model = e::session::Model;
  const Model bare{"bare", "g", "second", 2, std::nullopt, std::nullopt, std::nullopt, utils::DateTime(0, 0),
                   std::nullopt};

  auto rows = entity::Select<Model>().all(c);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].icon, "linux");
  EXPECT_EQ((*rows)[0].updated_at, utils::DateTime(1742285109, 0));
  EXPECT_EQ((*rows)[1], bare);

  auto statement = c.prepare(entity::Select<Model>().sql());
  ASSERT_TRUE(statement);
  const auto layout = entity::RecordLayout<Model>::resolve(statement->handle(), {});
  Model kept;
  std::vector<Model> seen;
  for (;;) {
    auto more = statement->step();
    ASSERT_TRUE(more);
    if (!*more) break;
    auto read = entity::read_record_into(statement->handle(), layout, kept);
    ASSERT_TRUE(read) << read.error().message;
    seen.push_back(kept);
  }
  EXPECT_EQ(seen, *rows);
}

}  // namespace
