#pragma once
// What the session-tree services share: the published database as an error value rather than a
// throw, the one way a command runs its writes inside a single transaction, and the life of a
// detail row (a node's one row of its kind, pointing back at it): created with its node, rewritten
// with its node, looked up with its node, deleted on its own.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "entity/entity.hpp"
#include "entity/frame/executor.hpp"
#include "service/mod/database.hpp"
#include "service/session_service.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service::session_support {

// The published handle, or "数据库未初始化" before start-up has set it.
inline utils::Result<utils::sqlite::Database*> database() {
  try {
    return &get_db();
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
}

// Runs `work(transaction)` inside one transaction and commits when it succeeds. Any failure (of
// the work or of the commit) leaves the database as it was and is returned as it came. Nothing
// inside may reach for the shared handle: there is one connection, and this transaction holds it.
template <class F>
auto in_transaction(F&& work) -> std::invoke_result_t<F&, utils::sqlite::Transaction&> {
  using R = std::invoke_result_t<F&, utils::sqlite::Transaction&>;
  auto db = database();
  if (!db) return R(std::unexpected(std::move(db.error())));
  auto transaction = (*db)->begin();
  if (!transaction) return R(std::unexpected(std::move(transaction.error())));
  R result = work(*transaction);
  if (!result) return result;  // the transaction rolls back as it goes
  if (auto committed = transaction->commit(); !committed) return R(std::unexpected(std::move(committed.error())));
  return result;
}

// The node's part of a kind's form, for the kinds whose form carries every node field.
template <class Dto>
SessionDto node_dto_of(const Dto& dto) {
  return SessionDto{.session_name = dto.session_name,
                    .group_name = dto.group_name,
                    .type = dto.type,
                    .order = dto.order,
                    .icon = dto.icon,
                    .temp = dto.temp};
}

// A node has at most one detail row of each kind; this is it, if any.
template <class Row>
utils::Result<std::optional<Row>> first_detail_row(entity::Executor executor, const std::string& session_id) {
  return entity::Select<Row>().where(entity::eq(&Row::session_id, session_id)).one(executor);
}

// Creates the node, then its detail row with a fresh id, pointing at it and stamped now; `fill`
// sets the kind's own columns. Gives the row as stored.
template <class Row, class Fill>
utils::Result<Row> create_node_and_row(utils::sqlite::Transaction& transaction, const SessionDto& node, Fill&& fill) {
  auto node_id = create_session_node(transaction, node);
  if (!node_id) return std::unexpected(std::move(node_id.error()));
  auto form = entity::EditableForm<Row>::new_form();
  form.set(&Row::id, utils::new_uuid_v4())
      .set(&Row::session_id, std::move(*node_id))
      .set(&Row::created_at, utils::time::system_clock().now());
  fill(form);
  return entity::insert(transaction, form);
}

// Rewrites the node, then its first detail row as read: `fill` sets what a save changes, and the
// row is stamped now. No row: `missing_row(session_id)`. Gives the row as stored.
template <class Row, class MissingRow, class Fill>
utils::Result<Row> update_node_and_row(utils::sqlite::Transaction& transaction, const std::string& session_id,
                                       const SessionDto& node, MissingRow&& missing_row, Fill&& fill) {
  if (auto updated = update_session_node(transaction, session_id, node); !updated)
    return std::unexpected(std::move(updated.error()));
  auto row = first_detail_row<Row>(transaction, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(missing_row(session_id));
  auto form = entity::EditableForm<Row>::from_record(std::move(**row));
  fill(form);
  form.set(&Row::updated_at, utils::time::system_clock().now());
  return entity::update(transaction, form);
}

// The add command of a kind: node and row in one transaction, the notice after the commit. Gives
// the row's id (not the node's).
template <class Row, class Fill>
utils::Result<std::string> add_node_and_row(const SessionDto& node, Fill&& fill) {
  auto added = in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto row = create_node_and_row<Row>(tx, node, fill);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(row->id);
  });
  if (added) entity::notify_data_changed();
  return added;
}

// The update command of a kind: update_node_and_row in one transaction, the notice after the commit.
template <class Row, class MissingRow, class Fill>
utils::Result<Row> upd_node_and_row(const std::string& session_id, const SessionDto& node, MissingRow&& missing_row,
                                    Fill&& fill) {
  auto updated = in_transaction([&](utils::sqlite::Transaction& tx) {
    return update_node_and_row<Row>(tx, session_id, node, missing_row, fill);
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

template <class Row>
struct RowAndNode {
  Row row;
  SessionNodeVO node;
};

// A detail row and the node it belongs to, both required. No row: `missing_row(session_id)`; no
// node: "session[<id>]不存在".
template <class Row, class MissingRow>
utils::Result<RowAndNode<Row>> find_row_and_node(entity::Executor executor, const std::string& session_id,
                                                 MissingRow&& missing_row) {
  auto row = first_detail_row<Row>(executor, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(missing_row(session_id));
  auto node = get_session_node(executor, session_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return utils::fail(fmt::format("session[{}]不存在", session_id));
  return RowAndNode<Row>{std::move(**row), std::move(**node)};
}

// Deletes the matching detail rows straight through the table: no hooks run, so the node stays and
// no deletion-log entry is written.
template <class Row>
utils::Result<void> delete_rows(const entity::Condition& condition) {
  auto db = database();
  if (!db) return std::unexpected(std::move(db.error()));
  auto removed = entity::delete_where<Row>(**db, condition);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

// A delete command of a kind: delete_rows, then `after` (the kind's log line), then the notice.
template <class Row, class After>
utils::Result<void> delete_rows_and_notify(const entity::Condition& condition, After&& after) {
  if (auto done = delete_rows<Row>(condition); !done) return done;
  after();
  entity::notify_data_changed();
  return {};
}

template <class Row>
utils::Result<void> delete_rows_and_notify(const entity::Condition& condition) {
  return delete_rows_and_notify<Row>(condition, [] {});
}

}  // namespace service::session_support
