#pragma once
// What the session-tree services share: the life of a detail row (a node's one row of its kind,
// pointing back at it): created with its node, rewritten with its node, looked up with its node,
// deleted on its own.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entity/entity.hpp"
#include "entity/frame/executor.hpp"
#include "module/dto/proxy_type.hpp"
#include "service/db/handle.hpp"
#include "service/session/session_service.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service::session_support {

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
utils::Result<std::string> add_node_and_row(const db::Handle& db, const SessionDto& node, Fill&& fill) {
  auto added = db.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto row = create_node_and_row<Row>(tx, node, fill);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(row->id);
  });
  if (added) entity::notify_data_changed();
  return added;
}

// The update command of a kind: update_node_and_row in one transaction, the notice after the commit.
template <class Row, class MissingRow, class Fill>
utils::Result<Row> upd_node_and_row(const db::Handle& db, const std::string& session_id, const SessionDto& node,
                                    MissingRow&& missing_row, Fill&& fill) {
  auto updated = db.in_transaction([&](utils::sqlite::Transaction& tx) {
    return update_node_and_row<Row>(tx, session_id, node, missing_row, fill);
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

// The find command of a kind: its executor lookup on the process's database.
template <class Get>
auto find_on(const db::Handle& db, const std::string& session_id, Get&& get)
    -> std::invoke_result_t<Get&, entity::Executor, const std::string&> {
  auto database = db.get();
  if (!database) return std::unexpected(std::move(database.error()));
  return get(**database, session_id);
}

// The route's columns on a kind's row, every one of them set, so the columns of another kind
// become NULL. A row with columns for proxy credentials gets those as given; a row without them
// has nowhere to keep them.
template <class Row, class Form>
void set_route_columns(Form& form, const module::ProxyColumns& columns) {
  std::optional<std::uint32_t> socket_port;
  if (columns.socket_proxy_port) socket_port = static_cast<std::uint32_t>(*columns.socket_proxy_port);
  form.set(&Row::proxy_type, columns.proxy_type)
      .set(&Row::http_proxy_host, columns.http_proxy_host)
      .set(&Row::http_proxy_port, columns.http_proxy_port)
      .set(&Row::socket_proxy_host, columns.socket_proxy_host)
      .set(&Row::socket_proxy_port, socket_port)
      .set(&Row::jump_host_id, columns.jump_host_id);
  if constexpr (requires { &Row::proxy_pwd; })
    form.set(&Row::proxy_username, columns.proxy_username).set(&Row::proxy_pwd, columns.proxy_pwd);
}

// The node's part of a kind's view: its id, name (empty when it has none), type, order, icon and
// group, taken from the node as read.
template <class View>
void set_node_fields(View& view, const std::string& session_id, SessionNodeVO&& node) {
  view.session_id = session_id;
  view.session_name = std::move(node.session_name).value_or("");
  view.type = node.type;
  view.order = node.order;
  view.icon = std::move(node.icon);
  view.group_name = std::move(node.group_name);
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
utils::Result<void> delete_rows(const db::Handle& db, const entity::Condition& condition) {
  auto database = db.get();
  if (!database) return std::unexpected(std::move(database.error()));
  auto removed = entity::delete_where<Row>(**database, condition);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

// A delete command of a kind: delete_rows, then `after` (the kind's log line), then the notice.
template <class Row, class After>
utils::Result<void> delete_rows_and_notify(const db::Handle& db, const entity::Condition& condition, After&& after) {
  if (auto done = delete_rows<Row>(db, condition); !done) return done;
  after();
  entity::notify_data_changed();
  return {};
}

template <class Row>
utils::Result<void> delete_rows_and_notify(const db::Handle& db, const entity::Condition& condition) {
  return delete_rows_and_notify<Row>(db, condition, [] {});
}

// The three delete commands of a kind whose log names it ("telnet", "docker"): by row id, by row
// ids, by node id, each logged on `target` once the rows are gone.
template <class Row>
struct LoggedDeletes {
  const db::Handle& db;
  std::string_view target;
  std::string_view kind;

  utils::Result<void> by_id(const std::string& id) const {
    return delete_rows_and_notify<Row>(db, entity::eq(&Row::id, id), [&] {
      utils::log::info(target, "删除 {} 会话记录，id={}", kind, id);
    });
  }
  utils::Result<void> by_ids(const std::vector<std::string>& ids) const {
    return delete_rows_and_notify<Row>(db, entity::in(&Row::id, ids), [&] {
      utils::log::info(target, "批量删除 {} 会话记录，数量={}", kind, ids.size());
    });
  }
  utils::Result<void> by_session_id(const std::string& session_id) const {
    return delete_rows_and_notify<Row>(db, entity::eq(&Row::session_id, session_id), [&] {
      utils::log::info(target, "删除 {} 会话记录，session_id={}", kind, session_id);
    });
  }
};

}  // namespace service::session_support
