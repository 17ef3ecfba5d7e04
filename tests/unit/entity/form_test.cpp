// Editable forms on the database: which columns a write touches, not set against set to null,
// columns the models do not map, and the saves' re-read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entity/entities/base_setup.hpp"
#include "entity/entities/config.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/history_cmd.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using entity_test::at;
using entity_test::scalar;
using entity_test::sql;
using Group = e::group::Model;

class Forms : public entity_test::EntityDb {
 protected:
  Group stored_group() {
    auto form = e::group::Form::new_form();
    form.set(&Group::id, std::string("g")).set(&Group::name, std::string("old")).set(&Group::type, std::int16_t{1});
    form.set(&Group::created_at, at());
    auto saved = entity::insert(conn(), form);
    EXPECT_TRUE(saved) << saved.error().message;
    return *saved;
  }
};

TEST_F(Forms, SlotStates) {
  auto form = e::group::Form::from_record(Group{"g", "n", 1, at(), std::nullopt});
  EXPECT_EQ(form.get(&Group::name), (entity::Slot{entity::SlotState::Unchanged, entity::Value::of(std::string("n"))}));
  EXPECT_EQ(form.get(&Group::updated_at).value, entity::Value::null(entity::Kind::Timestamp));
  auto taken = form.take(&Group::name);
  EXPECT_EQ(taken.state, entity::SlotState::Unchanged);
  EXPECT_EQ(taken.value.get<std::string>(), "n");
  EXPECT_EQ(form.state(&Group::name), entity::SlotState::NotSet);
  form.mark_all_as_set();
  EXPECT_EQ(form.state(&Group::name), entity::SlotState::NotSet);  // not set stays not set
  EXPECT_EQ(form.state(&Group::type), entity::SlotState::Set);
  EXPECT_EQ(entity::record_field(form.values(), &Group::type), entity::Value::of(std::int16_t{1}));
}

TEST_F(Forms, AnUpdateWritesOnlyTheAssignedSlot) {
  Group group = stored_group();
  sql(conn(), "UPDATE \"group\" SET name = 'changed elsewhere'");
  auto form = e::group::Form::from_record(group);
  form.set(&Group::type, std::int16_t{3});
  auto saved = entity::update(conn(), form);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->name, "changed elsewhere");
  EXPECT_EQ(saved->type, 3);
}

TEST_F(Forms, MarkAsSetOnEveryMemberWritesEveryColumnButTheKey) {
  Group group = stored_group();
  sql(conn(), "UPDATE \"group\" SET name = 'changed elsewhere', updated_at = '2025-01-01 00:00:00'");
  auto form = e::group::Form::from_record(group);
  form.mark_all_as_set();
  entity_test::StatementLog log(conn());
  auto saved = entity::update(conn(), form);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, group);
  EXPECT_EQ(log.take().front(),
            R"(UPDATE "group" SET "name" = ?, "type" = ?, "created_at" = ?, "updated_at" = ? WHERE "group"."id" = ?)");
}

TEST_F(Forms, AnEmptyUpdateOnlyReadsBack) {
  Group group = stored_group();
  entity_test::StatementLog log(conn());
  auto saved = entity::update(conn(), e::group::Form::from_record(group));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, group);
  auto statements = log.take();
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_TRUE(statements[0].starts_with("SELECT ")) << statements[0];
}

// Not set leaves the column to its schema default; set to null writes NULL.
TEST(NotSetAgainstNull, OnTheDatabase) {
  struct Case {
    std::string name;
    std::function<std::string(utils::sqlite::Connection&, bool set_null)> run;
    std::string not_set;
    std::string set_to_null;
  };
  auto describe = [](const auto& result, auto field) -> std::string {
    if (!result) return result.error().message;
    return field(*result);
  };
  auto opt = [](const auto& value) -> std::string {
    if (!value) return "absent";
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
      return *value;
    else
      return std::to_string(*value);
  };
  const Case cases[] = {
      {"session.order",
       [&](auto& c, bool null) {
         using M = e::session::Model;
         auto f = e::session::Form::new_form();
         f.set(&M::id, std::string("n")).set(&M::group_id, std::string("g")).set(&M::session_name, std::string("x"));
         f.set(&M::type, std::int16_t{0}).set(&M::created_at, at());
         if (null) f.set(&M::order, std::nullopt);
         return describe(entity::insert(c, f), [&](const M& m) {
           return opt(m.order) + " " + opt(m.icon) + " " + (m.temp ? "temp" : "no temp");
         });
       },
       "0 absent no temp", "absent absent no temp"},
      {"session.group_id",
       [&](auto& c, bool null) {
         using M = e::session::Model;
         auto f = e::session::Form::new_form();
         f.set(&M::id, std::string("n")).set(&M::session_name, std::string("x"));
         f.set(&M::type, std::int16_t{0}).set(&M::created_at, at());
         if (null) f.set(&M::group_id, std::nullopt);
         return describe(entity::insert(c, f), [](const M&) { return std::string("stored"); });
       },
       "NOT NULL constraint failed: session.group_id", "NOT NULL constraint failed: session.group_id"},
      {"config.env_id",
       [&](auto& c, bool null) {
         using M = e::config::Model;
         auto f = e::config::Form::new_form();
         f.set(&M::id, std::string("c")).set(&M::terminal, nlohmann::ordered_json::object());
         f.set(&M::hotkeys, nlohmann::ordered_json::object()).set(&M::app, nlohmann::ordered_json::object());
         f.set(&M::created_at, at());
         if (null) f.set(&M::env_id, std::nullopt);
         return describe(entity::insert(c, f), [&](const M& m) { return opt(m.env_id); });
       },
       "1", "NOT NULL constraint failed: config.env_id"},
      {"shortcut_cmd.order",
       [&](auto& c, bool null) {
         using M = e::shortcut_cmd::Model;
         auto f = e::shortcut_cmd::Form::new_form();
         f.set(&M::id, std::string("s")).set(&M::name, std::string("n")).set(&M::cmd, std::string("ls"));
         f.set(&M::created_at, at());
         if (null) f.set(&M::order, std::nullopt);
         return describe(entity::insert(c, f),
                         [&](const M& m) { return opt(m.order) + (m.args ? " args" : " no args"); });
       },
       "0 no args", "absent no args"},
      {"ssh_session.tty_type",
       [&](auto& c, bool null) {
         using M = e::ssh_session::Model;
         auto f = e::ssh_session::Form::new_form();
         f.set(&M::id, std::string("s")).set(&M::session_id, std::string("n")).set(&M::ip, std::string("h"));
         f.set(&M::port, std::uint16_t{22}).set(&M::proxy_type, 0).set(&M::auth_type, 0);
         f.set(&M::x11, false).set(&M::agent_forward, false).set(&M::created_at, at());
         if (null) f.set(&M::tty_type, std::string(""));  // the services always supply a text
         return describe(entity::insert(c, f), [&](const M& m) { return "tty " + opt(m.tty_type); });
       },
       "NOT NULL constraint failed: ssh_session.tty_type", "tty "},
      {"rdp_session defaults",
       [&](auto& c, bool null) {
         using M = e::rdp_session::Model;
         auto f = e::rdp_session::Form::new_form();
         f.set(&M::id, std::string("r")).set(&M::session_id, std::string("n")).set(&M::ip, std::string("h"));
         f.set(&M::port, std::uint16_t{3389}).set(&M::created_at, at());
         if (null) {
           f.set(&M::fullscreen, true).set(&M::share_drives, true).set(&M::share_com_ports, true);
           f.set(&M::share_printers, true).set(&M::share_clipboard, false).set(&M::auto_reconnect, false);
           f.set(&M::audio_output_mode, 1).set(&M::microphone_mode, 1).set(&M::keyboard_hook_mode, 9);
         }
         return describe(entity::insert(c, f), [](const M& m) {
           return fmt::format("{}{}{}{}{}{} {} {} {}", int(m.fullscreen), int(m.share_drives), int(m.share_com_ports),
                              int(m.share_printers), int(m.share_clipboard), int(m.auto_reconnect), m.audio_output_mode,
                              m.microphone_mode, m.keyboard_hook_mode);
         });
       },
       "000011 0 0 2", "111100 1 1 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = test_support::MigratedDb::create();
      EXPECT_EQ(c.run(db.connection(), false), c.not_set);
    }
    {
      auto db = test_support::MigratedDb::create();
      EXPECT_EQ(c.run(db.connection(), true), c.set_to_null);
    }
  }
}

TEST_F(Forms, PortForwardingTimesDefaultToNow) {
  using M = e::port_forwarding::Model;
  sql(conn(),
      "INSERT INTO session (id, session_name, type, group_id, created_at) VALUES ('n', 'x', 0, 'g', '2025-03-17 "
      "08:05:09')");
  auto form = e::port_forwarding::Form::new_form();
  form.set(&M::id, std::string("p")).set(&M::session_id, std::string("n")).set(&M::forward_type, std::int16_t{1});
  form.set(&M::status, std::int16_t{1}).set(&M::created_at, at());
  const auto before = utils::time::system_clock().now().unix_seconds();
  auto saved = entity::insert(conn(), form);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(saved->updated_at);
  EXPECT_GE(saved->updated_at->unix_seconds(), before - 1);
  EXPECT_LE(saved->updated_at->unix_seconds(), before + 5);
  EXPECT_EQ(scalar(conn(),
                   "SELECT updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                   "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' FROM port_forwarding"),
            "1");

  form.set(&M::id, std::string("q")).set(&M::updated_at, std::nullopt);
  saved = entity::insert(conn(), form);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_FALSE(saved->updated_at);
}

TEST_F(Forms, UnmappedColumnsSurviveWritesThroughTheModels) {
  struct Case {
    std::string name;
    std::string insert_row;                                                // raw SQL, with the unmapped column set
    std::function<utils::Result<void>(utils::sqlite::Connection&)> write;  // an update through the model
    std::string unmapped;                                                  // SELECT of the unmapped columns
    std::string expected;
  };
  auto rewrite = []<class M>(utils::sqlite::Connection& c, std::type_identity<M>) -> utils::Result<void> {
    auto rows = entity::Select<M>().all(c);
    if (!rows) return std::unexpected(rows.error());
    auto form = entity::EditableForm<M>::from_record(rows->front());
    form.mark_all_as_set();
    auto saved = entity::update(c, form);
    if (!saved) return std::unexpected(saved.error());
    return {};
  };
  const Case cases[] = {
      {"ssh_session",
       "INSERT INTO ssh_session (id, proxy_type, tty_type, session_id, ip, port, auth_type, x11, agent_forward, "
       "created_at, "
       "private_key_files, passphrase, need_input_passphrase) VALUES ('s', 0, '', 'n', 'h', 22, 0, 0, 0, "
       "'2025-03-17 08:05:09', 'f', 'p', 1)",
       [&](auto& c) { return rewrite(c, std::type_identity<e::ssh_session::Model>{}); },
       "SELECT private_key_files || passphrase || need_input_passphrase FROM ssh_session", "fp1"},
      {"telnet_session",
       "INSERT INTO telnet_session (id, session_id, ip, port, created_at, connect_timeout) VALUES ('t', 'n', 'h', 23, "
       "'2025-03-17 08:05:09', 30)",
       [&](auto& c) { return rewrite(c, std::type_identity<e::telnet_session::Model>{}); },
       "SELECT connect_timeout FROM telnet_session", "30"},
      {"base_setup", "INSERT INTO base_setup (id, sync_key, sync_type) VALUES ('b', 'k', 2)",
       [&](auto& c) { return rewrite(c, std::type_identity<e::base_setup::Model>{}); },
       "SELECT sync_type FROM base_setup", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = test_support::MigratedDb::create();
    sql(db.connection(), c.insert_row);
    auto written = c.write(db.connection());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(scalar(db.connection(), c.unmapped), c.expected);
  }

  // Inserted through a model, they are NULL.
  auto db = test_support::MigratedDb::create();
  using Telnet = e::telnet_session::Model;
  auto telnet = e::telnet_session::Form::new_form();
  telnet.set(&Telnet::id, std::string("t"))
      .set(&Telnet::session_id, std::string("n"))
      .set(&Telnet::ip, std::string("h"));
  telnet.set(&Telnet::port, std::uint16_t{23}).set(&Telnet::proxy_type, 0).set(&Telnet::created_at, at());
  ASSERT_TRUE(entity::insert_plain(db.connection(), telnet));
  EXPECT_EQ(scalar(db.connection(), "SELECT connect_timeout FROM telnet_session"), "NULL");
}

TEST_F(Forms, ASaveThatCannotReadItsRowBack) {
  auto missing = e::group::Form::from_record(Group{"nobody", "n", 1, at(), std::nullopt});
  missing.set(&Group::name, std::string("renamed"));
  auto updated = entity::update(conn(), missing);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "RecordNotFound Error: Failed to find updated item");

  sql(conn(), "CREATE TRIGGER swallow BEFORE INSERT ON \"group\" BEGIN SELECT RAISE(IGNORE); END");
  auto form = e::group::Form::from_record(Group{"g", "n", 1, at(), std::nullopt});
  auto inserted = entity::insert(conn(), form);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message, "RecordNotFound Error: Failed to find inserted item");

  // With an auto-increment key the last rowid still names an older row; that row is not returned.
  sql(conn(), "INSERT INTO history_cmd (cmd, type, session_id, \"index\") VALUES ('old', '1', 's', 1)");
  sql(conn(), "CREATE TRIGGER swallow_history BEFORE INSERT ON history_cmd BEGIN SELECT RAISE(IGNORE); END");
  using History = e::history_cmd::Model;
  auto history = e::history_cmd::Form::new_form();
  history.set(&History::cmd, std::string("new")).set(&History::type, std::string("1"));
  history.set(&History::session_id, std::string("s")).set(&History::index, 2);
  auto saved = entity::insert(conn(), history);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "RecordNotFound Error: Failed to find inserted item");
}

TEST_F(Forms, HistoryIdsAreNeverReused) {
  using History = e::history_cmd::Model;
  auto add = [&](const std::string& text) {
    auto form = e::history_cmd::Form::new_form();
    form.set(&History::cmd, text).set(&History::type, std::string("1"));
    form.set(&History::session_id, std::string("s")).set(&History::index, 1);
    auto saved = entity::insert(conn(), form);
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? saved->id : -1;
  };
  EXPECT_EQ(add("ls"), 1);
  EXPECT_EQ(add("ls"), 2);
  ASSERT_TRUE(entity::delete_where<History>(conn(), entity::eq(&History::id, 2)));
  EXPECT_EQ(add("pwd"), 3);
}

}  // namespace
