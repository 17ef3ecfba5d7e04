// The seven hooks (log line, one notification) and the data-changed notifier.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "entity/entities/config.hpp"
#include "entity/entities/deletion_log.hpp"
#include "entity/entities/env_var.hpp"
#include "entity/entities/file_favorites.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "fixture.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace {

namespace e = entity::entities;
using entity_test::at;
using entity_test::notification_count;
using utils::log::Level;

// The operations of one table, each on its own row `id`.
struct TableOps {
  std::string table;
  // Goes through entity::insert, one of the writes expected to run a save hook. The text it gives
  // back is what the log line must show as the model.
  std::function<utils::Result<std::string>(utils::sqlite::Connection&, const std::string& id)>
      save_insert;  // debug form
  std::function<utils::Result<std::string>(utils::sqlite::Connection&, const std::string& id)> save_update;
  std::function<utils::Result<std::int64_t>(utils::sqlite::Connection&, const std::string& id)> plain_insert;
  std::function<utils::Result<std::int64_t>(utils::sqlite::Connection&, const std::string& id)> plain_update;
  // Gives the number of rows removed. The delete hook depends on it: 1 runs it, 0 does not.
  std::function<utils::Result<std::int64_t>(utils::sqlite::Connection&, const std::string& id)> remove;
  std::function<utils::Result<std::int64_t>(utils::sqlite::Connection&, const std::string& id)> delete_where;
};

// Hides the record type behind std::function, so that tables with different models fit in one
// array and run through the same steps. The lambdas hold copies of make and may therefore outlive
// this call.
template <class M>
TableOps ops(std::function<entity::EditableForm<M>(const std::string& id)> make) {
  TableOps t;
  t.table = std::string(entity::Info<M>::table);
  t.save_insert = [make](auto& c, const std::string& id) -> utils::Result<std::string> {
    auto saved = entity::insert(c, make(id));
    if (!saved) return std::unexpected(saved.error());
    return entity::debug_form(*saved);
  };
  t.save_update = [make](auto& c, const std::string& id) -> utils::Result<std::string> {
    auto form = make(id);
    // Marks the columns as set before the update, so that what is written does not depend on which
    // fields from_record counts as changed. The inserts take the form as it is.
    form.mark_all_as_set();
    auto saved = entity::update(c, form);
    if (!saved) return std::unexpected(saved.error());
    return entity::debug_form(*saved);
  };
  t.plain_insert = [make](auto& c, const std::string& id) { return entity::insert_plain(c, make(id)); };
  t.plain_update = [make](auto& c, const std::string& id) {
    auto form = make(id);
    form.mark_all_as_set();
    return entity::update_plain(c, form);
  };
  t.remove = [make](auto& c, const std::string& id) { return entity::remove(c, make(id)); };
  t.delete_where = [](auto& c, const std::string& id) {
    // Filters on the first declared column, which works here because the id comes first in the
    // records below.
    return entity::delete_where<M>(c, entity::eq(entity::Info<M>::template column<0>().member, id));
  };
  return t;
}

TableOps group_ops() {
  using M = e::group::Model;
  return ops<M>([](const std::string& id) { return e::group::Form::from_record(M{id, "n", 1, at(), std::nullopt}); });
}
TableOps rdp_ops() {
  using M = e::rdp_session::Model;
  return ops<M>([](const std::string& id) {
    // The values are positional and follow the declaration order of the model: the four false
    // values are fullscreen and the drive, COM port and printer shares, then come the clipboard
    // share, audio mode 0, microphone mode 0, keyboard hook mode 2 and auto reconnect.
    M m{id,   "n", "h", 3389, std::nullopt, "secret-text", std::nullopt, std::nullopt, false, false, false, false,
        true, 0,   0,   2,    true,         at(),          std::nullopt};
    return e::rdp_session::Form::from_record(m);
  });
}
TableOps config_ops() {
  using M = e::config::Model;
  return ops<M>([](const std::string& id) {
    return e::config::Form::from_record(M{id, nlohmann::ordered_json::object(), nlohmann::ordered_json::object(),
                                          nlohmann::ordered_json::object(), std::nullopt, "1", std::nullopt,
                                          std::nullopt, at(), std::nullopt});
  });
}
TableOps env_ops() {
  using M = e::env_var::Model;
  return ops<M>([](const std::string& id) {
    return e::env_var::Form::from_record(M{id, "1", std::nullopt, "A", "a", at(), std::nullopt});
  });
}
TableOps deletion_ops() {
  using M = e::deletion_log::Model;
  return ops<M>([](const std::string& id) { return e::deletion_log::Form::from_record(M{id, "session", "s", at()}); });
}
TableOps shell_ops() {
  using M = e::local_shell_session::Model;
  return ops<M>([](const std::string& id) {
    return e::local_shell_session::Form::from_record(
        M{id, "n", "bash", std::nullopt, std::nullopt, "/", false, at(), std::nullopt});
  });
}
TableOps favorite_ops() {
  using M = e::file_favorites::Model;
  return ops<M>([](const std::string& id) {
    return e::file_favorites::Form::from_record(M{id, "n", "/etc", "dir", at(), std::nullopt});
  });
}
// The control case: no hook is expected on save or on delete.
TableOps session_ops() {
  using M = e::session::Model;
  return ops<M>([](const std::string& id) {
    return e::session::Form::from_record(
        M{id, "g", "x", 0, std::nullopt, std::nullopt, std::nullopt, at(), std::nullopt});
  });
}

// Takes a row "a" through insert, update, a refused insert, a delete and a second delete, with the
// plain writes on a row "b" in between. Each step relies on the rows left by the one before, so
// the order matters.
TEST(Hooks, EveryOperationOfEveryHookedTable) {
  struct Case {
    TableOps table;
    bool after_save;
    bool after_delete;
  };
  const Case cases[] = {
      {group_ops(), true, false},    {config_ops(), true, false},   {rdp_ops(), true, false},
      {env_ops(), true, false},      {deletion_ops(), true, false}, {shell_ops(), false, true},
      {favorite_ops(), false, true}, {session_ops(), false, false},
  };
  entity_test::notifications();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table.table);
    const std::string target = "entity::entities::" + c.table.table;
    auto db = test_support::MigratedDb::create();
    auto& conn = db.connection();
    utils::log::Capture capture;
    // Runs one operation and gives its lines and the notifications it caused.
    auto observe = [&](auto&& operation) {
      capture.clear();
      // The counter is not reset between operations, so the difference is what counts: 7 before
      // and 8 after gives 1. Reading it right after the write also requires the notification to
      // arrive before the write returns.
      const int before = notification_count();
      operation();
      return std::make_pair(capture.messages(target, Level::Info), notification_count() - before);
    };
    using Lines = std::vector<std::string>;
    // The Chinese words say that the hook was triggered. The comma after them is a full-width one,
    // and the comparison is exact.
    const std::string save_line = "after_save 被触发，insert: ";

    std::string debug;
    // An ASSERT inside the lambda leaves just the lambda, so after a failed insert the checks
    // below still run, with debug empty.
    auto [lines, notes] = observe([&] {
      auto saved = c.table.save_insert(conn, "a");
      ASSERT_TRUE(saved) << saved.error().message;
      debug = *saved;
    });
    EXPECT_EQ(lines, c.after_save ? Lines{save_line + "true, model: " + debug} : Lines{});
    EXPECT_EQ(notes, c.after_save ? 1 : 0);

    // The update writes the same values again, so the model text is the one kept from the insert.
    // That holds while at() gives a fixed time and the update leaves updated_at as it was given.
    std::tie(lines, notes) = observe([&] { ASSERT_TRUE(c.table.save_update(conn, "a")); });
    EXPECT_EQ(lines, c.after_save ? Lines{save_line + "false, model: " + debug} : Lines{});
    EXPECT_EQ(notes, c.after_save ? 1 : 0);

    // Uses its own row and removes it again, so "a" is still there for the refused insert and the
    // delete below.
    std::tie(lines, notes) = observe([&] {
      EXPECT_EQ(c.table.plain_insert(conn, "b"), 1);
      EXPECT_EQ(c.table.plain_update(conn, "b"), 1);
      EXPECT_EQ(c.table.delete_where(conn, "b"), 1);
    });
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(notes, 0);

    // A refused write (the id exists) runs no hook.
    std::tie(lines, notes) = observe([&] {
      auto again = c.table.save_insert(conn, "a");
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().message.starts_with("UNIQUE constraint failed")) << again.error().message;
    });
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(notes, 0);

    std::tie(lines, notes) = observe([&] { EXPECT_EQ(c.table.remove(conn, "a"), 1); });
    EXPECT_EQ(lines, c.after_delete ? Lines{"after_delete 被触发"} : Lines{});
    EXPECT_EQ(notes, c.after_delete ? 1 : 0);

    // Nothing removed: no hook.
    std::tie(lines, notes) = observe([&] { EXPECT_EQ(c.table.remove(conn, "a"), 0); });
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(notes, 0);
  }
}

TEST(Hooks, TheLinesShowTheDebugFormWithSecretsMasked) {
  auto db = test_support::MigratedDb::create();
  utils::log::Capture capture;
  ASSERT_TRUE(group_ops().save_insert(db.connection(), "g"));
  EXPECT_EQ(capture.messages("entity::entities::group", Level::Info),
            std::vector<std::string>{"after_save 被触发，insert: true, model: Model { id: \"g\", name: \"n\", type: 1, "
                                     "created_at: 2025-03-17T08:05:09Z, updated_at: None }"});
  // The table is still empty, so the update finds no row and fails. It must not log either: the
  // single line expected below belongs to the insert that follows.
  ASSERT_TRUE(rdp_ops().save_update(db.connection(), "missing").error().message.starts_with("RecordNotFound"));
  ASSERT_TRUE(rdp_ops().save_insert(db.connection(), "r"));
  const auto lines = capture.messages("entity::entities::rdp_session", Level::Info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "after_save 被触发，insert: true, model: Model { id: \"r\", session_id: \"n\", ip: \"h\", port: 3389, "
            "username: None, password: Some(***), width: None, height: None, fullscreen: false, share_drives: false, "
            "share_com_ports: false, share_printers: false, share_clipboard: true, audio_output_mode: 0, "
            "microphone_mode: 0, keyboard_hook_mode: 2, auto_reconnect: true, created_at: 2025-03-17T08:05:09Z, "
            "updated_at: None }");
  // The mask still tells a set password, Some(***), from an absent one, None, but its text must
  // not appear.
  EXPECT_EQ(lines[0].find("secret-text"), std::string::npos);
}

TEST(Notifier, RegistrationAndReentry) {
  {
    entity::DataChangedNotifier notifier;
    EXPECT_FALSE(notifier.has_callback());
    notifier.notify();  // nothing registered: no effect
  }
  entity::DataChangedNotifier notifier;
  int first = 0, second = 0;
  // Without a guard this callback would call itself without end. The guard has to be lifted when
  // the outer call returns, or the second notify below would do nothing and first would stay at 1
  // instead of 2.
  notifier.set_callback([&] {
    ++first;
    notifier.notify();  // re-entry on the same thread returns at once
  });
  notifier.set_callback([&] { ++second; });  // ignored: the first registration stays
  notifier.notify();
  notifier.notify();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);

  // An exception from the callback must stay inside notify; if it came out, the test would fail
  // without an expectation being written here.
  entity::DataChangedNotifier throwing;
  throwing.set_callback([] { throw std::runtime_error("stamp failed"); });
  throwing.notify();  // swallowed
}

TEST(Notifier, AnotherThreadIsNeverMadeToWait) {
  entity::DataChangedNotifier notifier;
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // fetch_add gives the value before the addition, so the first caller sees 0 and waits, and the
  // second sees 1 and passes. The limit of 10 seconds lets the first caller leave even if it is
  // not released.
  notifier.set_callback([&] {
    if (calls.fetch_add(1) == 0) released.wait_for(std::chrono::seconds(10));
  });
  std::thread holder([&] { notifier.notify(); });
  while (calls.load() == 0) std::this_thread::yield();
  // While the first call is still inside the callback, a call from another thread neither waits
  // nor is dropped.
  auto other = std::async(std::launch::async, [&] { notifier.notify(); });
  // The 5 seconds are shorter than the 10 of the blocked callback. A notifier that made the second
  // thread wait for the first would therefore still be stuck here and fail the check.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(calls.load(), 2);
  // Has to come before the join, which would otherwise sit out the rest of the 10 seconds.
  release.set_value();
  holder.join();
}

TEST(Notifier, ASaveInsideATransactionWhoseCallbackUsesTheDatabase) {
  auto migrated = test_support::MigratedDb::create();
  utils::sqlite::Database database(migrated.take_connection(), std::chrono::milliseconds(5000));
  auto& state = entity_test::notifications();
  std::promise<std::string> done;
  {
    std::lock_guard lock(state.mutex);
    state.action = [&] {
      // The callback runs during the insert below, while the transaction is still open on this
      // thread, so the count is posted instead of run in place. The promise takes one value, so a
      // second notification with this action would break it.
      utils::runtime::post([&] {
        auto count = entity::Select<e::group::Model>().count(database);
        done.set_value(count ? std::to_string(*count) : count.error().message);
      });
    };
  }
  auto transaction = database.begin();
  ASSERT_TRUE(transaction);
  auto saved =
      entity::insert(*transaction, e::group::Form::from_record(e::group::Model{"g", "n", 1, at(), std::nullopt}));
  {
    // Cleared before the result is checked, because a failing ASSERT returns at once and would
    // leave an action in the shared state that refers to local variables already gone.
    std::lock_guard lock(state.mutex);
    state.action = nullptr;
  }
  ASSERT_TRUE(saved) << saved.error().message;
  // The commit comes before the wait, since the posted count may depend on the transaction being
  // over.
  ASSERT_TRUE(transaction->commit());
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), "1");
}

}  // namespace
