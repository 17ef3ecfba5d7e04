#pragma once
// Writes and key look-ups. Each takes its executor first: the shared database (the lock is taken
// for the operation; a save holds it across its write and its re-read), a transaction, or a
// connection already held.
//
// Saves return the stored record: they write, read the row back by its key in the same hold of
// the connection, run the table's after_save hook and return what the hook gives back.
//   entity::insert(executor, form)   entity::update(executor, form)
// remove() deletes the row of a form by its id and runs after_delete when it removed a row.
// Plain statements answer the rows affected and run no hook (the synchronisation merge and every
// multi-row write use them):
//   insert_plain, update_plain, update_where, delete_where, and inside a transaction only
//   insert_many, update_by_ids, delete_by_ids, delete_all.
//
// Guards: an update or delete whose id slot is not set is an error value and issues nothing; an
// update with no set slot issues no statement (a save then just re-reads); multi-row statements
// are split so that none binds more values than the connection's variable limit.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "entity/frame/executor.hpp"
#include "entity/frame/form.hpp"
#include "entity/frame/hooks.hpp"
#include "entity/frame/query.hpp"
#include "entity/frame/row.hpp"
#include "entity/frame/statements.hpp"
#include "entity/frame/table.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace entity {

template <Model M>
using Key = typename Info<M>::key_type;

inline constexpr std::string_view kInsertedNotFound = "RecordNotFound Error: Failed to find inserted item";
inline constexpr std::string_view kUpdatedNotFound = "RecordNotFound Error: Failed to find updated item";

namespace detail {

template <Model M>
constexpr const auto& key_member() {
  return Info<M>::template column<0>().member;
}

// Written by an insert: set or unchanged slots; never the key of an auto-increment table.
template <Model M>
sql::Mask insert_mask(const EditableForm<M>& form) {
  sql::Mask mask = 0;
  for (std::size_t i = 0; i < Info<M>::size; ++i) {
    if (i == 0 && Info<M>::auto_increment) continue;
    if (form.state_at(i) != SlotState::NotSet) mask |= sql::Mask{1} << i;
  }
  return mask;
}

// Written by an update: set slots other than the key.
template <Model M>
sql::Mask update_mask(const EditableForm<M>& form) {
  sql::Mask mask = 0;
  for (std::size_t i = 1; i < Info<M>::size; ++i)
    if (form.state_at(i) == SlotState::Set) mask |= sql::Mask{1} << i;
  return mask;
}

inline std::size_t bit_count(sql::Mask mask) {
  std::size_t n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// Binds the masked fields of `values` from parameter `index` on; returns SQLite's code.
template <Model M>
int bind_masked(sqlite3_stmt* stmt, int& index, const M& values, sql::Mask mask) {
  int rc = SQLITE_OK;
  Info<M>::for_each([&](auto i, const auto& column) {
    if (rc != SQLITE_OK || !(mask >> i & 1)) return;
    rc = bind_field(stmt, index++, values.*(column.member));
  });
  return rc;
}

template <class Bind>
utils::Result<std::int64_t> execute(utils::sqlite::Connection& connection, const std::string& text, Bind&& bind) {
  auto statement = connection.prepare_cached(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = (*statement)->handle();
  if (int rc = bind(stmt); rc != SQLITE_OK) return std::unexpected(bind_error(stmt, rc));
  if (auto done = (*statement)->run(); !done) return std::unexpected(std::move(done.error()));
  return connection.changes();
}

template <Model M>
utils::Result<std::optional<M>> find_on(utils::sqlite::Connection& connection, const Key<M>& key) {
  const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::FindByKey, 0, 1,
                                        [] { return sql::find_by_key(Info<M>::table, Info<M>::names); });
  auto statement = connection.prepare_cached(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = (*statement)->handle();
  int rc = bind_field(stmt, 1, key);
  if (rc == SQLITE_OK) rc = bind(stmt, 2, std::int64_t{1});
  if (rc != SQLITE_OK) return std::unexpected(bind_error(stmt, rc));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<M>();
  auto record = read_record<M>(stmt, RecordLayout<M>::resolve(stmt, {}));
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<M>(std::move(*record));
}

template <Model M>
utils::Result<std::int64_t> insert_on(utils::sqlite::Connection& connection, const EditableForm<M>& form) {
  const sql::Mask mask = insert_mask(form);
  const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::Insert, mask, 1,
                                        [mask] { return sql::insert(Info<M>::table, Info<M>::names, mask, 1); });
  return execute(connection, text, [&](sqlite3_stmt* stmt) {
    int index = 1;
    return bind_masked(stmt, index, form.values(), mask);
  });
}

template <Model M>
utils::Result<std::int64_t> update_on(utils::sqlite::Connection& connection, const EditableForm<M>& form) {
  const sql::Mask mask = update_mask(form);
  if (mask == 0) return std::int64_t{0};
  const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::UpdateById, mask, 1,
                                        [mask] { return sql::update_by_id(Info<M>::table, Info<M>::names, mask); });
  return execute(connection, text, [&](sqlite3_stmt* stmt) {
    int index = 1;
    int rc = bind_masked(stmt, index, form.values(), mask);
    if (rc == SQLITE_OK) rc = bind_field(stmt, index, form.values().*key_member<M>());
    return rc;
  });
}

template <Model M>
utils::Result<void> require_key(const EditableForm<M>& form, std::string_view what) {
  if (form.state_at(0) == SlotState::NotSet)
    return utils::fail("cannot " + std::string(what) + " a " + std::string(Info<M>::table) +
                       " row whose id slot is not set");
  return {};
}

template <Model M>
utils::Result<M> stored(utils::sqlite::Connection& connection, const Key<M>& key, bool insert) {
  auto found = find_on<M>(connection, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(std::string(insert ? kInsertedNotFound : kUpdatedNotFound));
  if constexpr (HasAfterSave<M>) {
    return after_save(std::move(**found), insert);
  } else {
    return std::move(**found);
  }
}

inline std::size_t rows_per_statement(const utils::sqlite::Connection& connection, std::size_t values_per_row,
                                      std::size_t fixed = 0) {
  const auto limit = static_cast<std::size_t>(std::max(connection.variable_limit(), 1));
  if (values_per_row == 0) return 1;
  if (limit <= fixed + values_per_row) return 1;
  return (limit - fixed) / values_per_row;
}

}  // namespace detail

// The row with this key, or none.
template <Model M>
utils::Result<std::optional<M>> find_by_id(Executor executor, const Key<M>& id) {
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  return detail::find_on<M>(hold->connection(), id);
}

// Save of a new row: writes the set and unchanged slots, reads the row back by its key (for an
// auto-increment table the id the database just gave it) and runs after_save(record, true).
template <Model M>
utils::Result<M> insert(Executor executor, const EditableForm<M>& form) {
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto& connection = hold->connection();
  auto written = detail::insert_on(connection, form);
  if (!written) return std::unexpected(std::move(written.error()));
  // Nothing inserted (a trigger's RAISE(IGNORE)): whatever the key finds is not this insert's row.
  if (*written == 0) return utils::fail(std::string(kInsertedNotFound));
  if constexpr (Info<M>::auto_increment) {
    return detail::stored<M>(connection, static_cast<Key<M>>(connection.last_insert_rowid()), true);
  } else {
    if (form.state_at(0) == SlotState::NotSet) return utils::fail(std::string(kInsertedNotFound));
    return detail::stored<M>(connection, form.values().*detail::key_member<M>(), true);
  }
}

// Save of an existing row: writes the set slots (none: no statement), reads the row back by id and
// runs after_save(record, false). No row with that id: "… Failed to find updated item".
template <Model M>
utils::Result<M> update(Executor executor, const EditableForm<M>& form) {
  if (auto keyed = detail::require_key(form, "update"); !keyed) return std::unexpected(std::move(keyed.error()));
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto& connection = hold->connection();
  if (auto written = detail::update_on(connection, form); !written) return std::unexpected(std::move(written.error()));
  return detail::stored<M>(connection, form.values().*detail::key_member<M>(), false);
}

template <Model M>
utils::Result<std::int64_t> insert_plain(Executor executor, const EditableForm<M>& form) {
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  return detail::insert_on(hold->connection(), form);
}

template <Model M>
utils::Result<std::int64_t> update_plain(Executor executor, const EditableForm<M>& form) {
  if (auto keyed = detail::require_key(form, "update"); !keyed) return std::unexpected(std::move(keyed.error()));
  if (detail::update_mask(form) == 0) return std::int64_t{0};
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  return detail::update_on(hold->connection(), form);
}

// Deletes the form's row by its id; runs after_delete(form) when a row went.
template <Model M>
utils::Result<std::int64_t> remove(Executor executor, const EditableForm<M>& form) {
  if (auto keyed = detail::require_key(form, "delete"); !keyed) return std::unexpected(std::move(keyed.error()));
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  const std::string& text =
      sql::cached(&Info<M>::decl, sql::Statement::DeleteById, 0, 1, [] { return sql::delete_by_id(Info<M>::table); });
  auto removed = detail::execute(hold->connection(), text, [&](sqlite3_stmt* stmt) {
    return detail::bind_field(stmt, 1, form.values().*detail::key_member<M>());
  });
  if (!removed) return removed;
  if constexpr (HasAfterDelete<M>) {
    if (*removed > 0) after_delete(form);
  }
  return removed;
}

// UPDATE "t" SET <set slots> WHERE <condition>; no set slot: nothing is issued.
template <Model M>
utils::Result<std::int64_t> update_where(Executor executor, const EditableForm<M>& assignments,
                                         const Condition& condition) {
  const sql::Mask mask = detail::update_mask(assignments);
  if (mask == 0) return std::int64_t{0};
  std::string where;
  std::vector<const Value*> values;
  condition.render(where, values);
  const std::string text = sql::update_where(Info<M>::table, Info<M>::names, mask, where);
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  return detail::execute(hold->connection(), text, [&](sqlite3_stmt* stmt) {
    int index = 1;
    int rc = detail::bind_masked(stmt, index, assignments.values(), mask);
    for (const Value* value : values) {
      if (rc != SQLITE_OK) break;
      rc = detail::bind(stmt, index++, *value);
    }
    return rc;
  });
}

// DELETE FROM "t" WHERE <condition>.
template <Model M>
utils::Result<std::int64_t> delete_where(Executor executor, const Condition& condition) {
  std::string where;
  std::vector<const Value*> values;
  condition.render(where, values);
  const std::string text = sql::delete_where(Info<M>::table, where);
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  return detail::execute(hold->connection(), text, [&](sqlite3_stmt* stmt) {
    int index = 1;
    for (const Value* value : values) {
      if (int rc = detail::bind(stmt, index++, *value); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  });
}

// Many rows in as few statements as the variable limit allows, all inside the caller's
// transaction (so a failure in a later statement is undone by its rollback). Every form must leave
// the same slots not set.
template <Model M>
utils::Result<std::int64_t> insert_many(utils::sqlite::Transaction& transaction,
                                        std::span<const EditableForm<M>> forms) {
  if (forms.empty()) return std::int64_t{0};
  const sql::Mask mask = detail::insert_mask(forms.front());
  for (const auto& form : forms) {
    if (detail::insert_mask(form) != mask)
      return utils::fail("insert_many: every " + std::string(Info<M>::table) + " form must fill the same slots");
  }
  auto hold = Executor(transaction).hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto& connection = hold->connection();
  const std::size_t columns = detail::bit_count(mask);
  const std::size_t per_statement = detail::rows_per_statement(connection, columns);
  std::int64_t total = 0;
  for (std::size_t start = 0; start < forms.size(); start += per_statement) {
    const std::size_t rows = std::min(per_statement, forms.size() - start);
    const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::Insert, mask, rows, [mask, rows] {
      return sql::insert(Info<M>::table, Info<M>::names, mask, rows);
    });
    auto written = detail::execute(connection, text, [&](sqlite3_stmt* stmt) {
      int index = 1;
      for (std::size_t r = 0; r < rows; ++r) {
        if (int rc = detail::bind_masked(stmt, index, forms[start + r].values(), mask); rc != SQLITE_OK) return rc;
      }
      return SQLITE_OK;
    });
    if (!written) return written;
    total += *written;
  }
  return total;
}

template <Model M>
utils::Result<std::int64_t> insert_many(utils::sqlite::Transaction& transaction,
                                        const std::vector<EditableForm<M>>& forms) {
  return insert_many<M>(transaction, std::span<const EditableForm<M>>(forms));
}

// DELETE … WHERE "t"."id" IN (…), split under the variable limit.
template <Model M>
utils::Result<std::int64_t> delete_by_ids(utils::sqlite::Transaction& transaction, std::span<const Key<M>> ids) {
  auto hold = Executor(transaction).hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto& connection = hold->connection();
  const std::size_t per_statement = detail::rows_per_statement(connection, 1);
  std::int64_t total = 0;
  for (std::size_t start = 0; start < ids.size(); start += per_statement) {
    const std::size_t count = std::min(per_statement, ids.size() - start);
    const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::DeleteByIds, 0, count,
                                          [count] { return sql::delete_by_ids(Info<M>::table, count); });
    auto removed = detail::execute(connection, text, [&](sqlite3_stmt* stmt) {
      for (std::size_t i = 0; i < count; ++i) {
        if (int rc = detail::bind_field(stmt, static_cast<int>(i + 1), ids[start + i]); rc != SQLITE_OK) return rc;
      }
      return SQLITE_OK;
    });
    if (!removed) return removed;
    total += *removed;
  }
  return total;
}

// UPDATE … SET <set slots> WHERE "t"."id" IN (…), split under the variable limit.
template <Model M>
utils::Result<std::int64_t> update_by_ids(utils::sqlite::Transaction& transaction, const EditableForm<M>& assignments,
                                          std::span<const Key<M>> ids) {
  const sql::Mask mask = detail::update_mask(assignments);
  if (mask == 0 || ids.empty()) return std::int64_t{0};
  auto hold = Executor(transaction).hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto& connection = hold->connection();
  const std::size_t per_statement = detail::rows_per_statement(connection, 1, detail::bit_count(mask));
  std::int64_t total = 0;
  for (std::size_t start = 0; start < ids.size(); start += per_statement) {
    const std::size_t count = std::min(per_statement, ids.size() - start);
    const std::string& text = sql::cached(&Info<M>::decl, sql::Statement::UpdateByIds, mask, count, [mask, count] {
      return sql::update_by_ids(Info<M>::table, Info<M>::names, mask, count);
    });
    auto changed = detail::execute(connection, text, [&](sqlite3_stmt* stmt) {
      int index = 1;
      int rc = detail::bind_masked(stmt, index, assignments.values(), mask);
      for (std::size_t i = 0; rc == SQLITE_OK && i < count; ++i) rc = detail::bind_field(stmt, index++, ids[start + i]);
      return rc;
    });
    if (!changed) return changed;
    total += *changed;
  }
  return total;
}

// DELETE FROM "t": every row of the table, inside the caller's transaction.
template <Model M>
utils::Result<std::int64_t> delete_all(utils::sqlite::Transaction& transaction) {
  auto hold = Executor(transaction).hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  const std::string& text =
      sql::cached(&Info<M>::decl, sql::Statement::DeleteAll, 0, 0, [] { return sql::delete_all(Info<M>::table); });
  return detail::execute(hold->connection(), text, [](sqlite3_stmt*) { return SQLITE_OK; });
}

}  // namespace entity
