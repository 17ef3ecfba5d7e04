#include "service/telnet_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "entity/entity.hpp"
#include "service/session_service.hpp"
#include "service/session_service_support.hpp"
#include "service/ssh_session_service.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {
namespace {

using Row = TelnetSessionRecord;
using Form = entity::entities::telnet_session::Form;

constexpr std::string_view kTarget = "Norvik::service::telnet_session_service";

std::string missing_row_text(const std::string& session_id) { return fmt::format("telnet session[{}]不存在", session_id); }

utils::Result<std::optional<Row>> first_row(entity::Executor executor, const std::string& session_id) {
  return entity::Select<Row>().where(entity::eq(&Row::session_id, session_id)).one(executor);
}

// The route's eight columns, every one of them set: the columns of another kind, and credentials
// the new route does not carry, become NULL.
void set_route(Form& form, const module::StoredProxyType& route) {
  const module::ProxyColumns columns = proxy_type_to_stored_columns(route);
  std::optional<std::uint32_t> socket_port;
  if (columns.socket_proxy_port) socket_port = static_cast<std::uint32_t>(*columns.socket_proxy_port);
  form.set(&Row::proxy_type, columns.proxy_type)
      .set(&Row::http_proxy_host, columns.http_proxy_host)
      .set(&Row::http_proxy_port, columns.http_proxy_port)
      .set(&Row::socket_proxy_host, columns.socket_proxy_host)
      .set(&Row::socket_proxy_port, socket_port)
      .set(&Row::proxy_username, columns.proxy_username)
      .set(&Row::proxy_pwd, columns.proxy_pwd)
      .set(&Row::jump_host_id, columns.jump_host_id);
}

utils::Result<void> delete_rows(const entity::Condition& condition) {
  auto db = session_support::database();
  if (!db) return std::unexpected(std::move(db.error()));
  auto removed = entity::delete_where<Row>(**db, condition);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

}  // namespace

SessionDto telnet_dto_to_session_dto(const TelnetSessionDto& dto) {
  return SessionDto{.session_name = dto.session_name,
                    .group_name = dto.group_name,
                    .type = dto.type,
                    .order = dto.order,
                    .icon = std::nullopt,
                    .temp = std::nullopt};
}

utils::Result<TelnetSessionVO> get_telnet_session(entity::Executor executor, const std::string& session_id) {
  auto row = first_row(executor, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(missing_row_text(session_id));
  auto node = get_session_node(executor, session_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return utils::fail(fmt::format("session[{}]不存在", session_id));
  Row& r = **row;
  auto route = stored_columns_to_proxy_type(r.proxy_type, r.http_proxy_host, r.http_proxy_port, r.socket_proxy_host,
                                            r.socket_proxy_port, r.jump_host_id, r.proxy_username, r.proxy_pwd);
  if (!route) return std::unexpected(std::move(route.error()));
  SessionNodeVO& n = **node;
  return TelnetSessionVO{.session_id = session_id,
                         .session_name = std::move(n.session_name).value_or(""),
                         .type = n.type,
                         .order = n.order,
                         .icon = std::move(n.icon),
                         .group_name = std::move(n.group_name),
                         .ip = std::move(r.ip),
                         .port = r.port,
                         .proxy_type = std::move(*route)};
}

utils::Result<std::string> telnet_session_add(const TelnetSessionDto& dto) {
  auto added = session_support::in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto node = create_session_node(tx, telnet_dto_to_session_dto(dto));
    if (!node) return std::unexpected(std::move(node.error()));
    Form form = Form::new_form();
    form.set(&Row::id, utils::new_uuid_v4())
        .set(&Row::session_id, std::move(*node))
        .set(&Row::ip, dto.host)
        .set(&Row::port, dto.port)
        .set(&Row::created_at, utils::time::system_clock().now());
    set_route(form, dto.proxy_type);
    auto row = entity::insert(tx, form);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(row->id);
  });
  if (added) entity::notify_data_changed();
  return added;
}

utils::Result<TelnetSessionRecord> telnet_session_upd(const std::string& session_id, const TelnetSessionDto& dto) {
  auto updated = session_support::in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<Row> {
    if (auto node = update_session_node(tx, session_id, telnet_dto_to_session_dto(dto)); !node)
      return std::unexpected(std::move(node.error()));
    auto row = first_row(tx, session_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return utils::fail(missing_row_text(session_id));
    Form form = Form::from_record(std::move(**row));
    form.set(&Row::session_id, session_id)
        .set(&Row::ip, dto.host)
        .set(&Row::port, dto.port)
        .set(&Row::updated_at, utils::time::system_clock().now());
    set_route(form, dto.proxy_type);
    return entity::update(tx, form);
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

utils::Result<TelnetSessionVO> telnet_session_find(const std::string& session_id) {
  auto db = session_support::database();
  if (!db) return std::unexpected(std::move(db.error()));
  return get_telnet_session(**db, session_id);
}

utils::Result<void> telnet_session_delete(const std::string& id) {
  if (auto done = delete_rows(entity::eq(&Row::id, id)); !done) return done;
  utils::log::info(kTarget, "删除 telnet 会话记录，id={}", id);
  entity::notify_data_changed();
  return {};
}

utils::Result<void> telnet_session_delete_batch(const std::vector<std::string>& ids) {
  if (auto done = delete_rows(entity::in(&Row::id, ids)); !done) return done;
  utils::log::info(kTarget, "批量删除 telnet 会话记录，数量={}", ids.size());
  entity::notify_data_changed();
  return {};
}

utils::Result<void> telnet_session_delete_by_session_id(const std::string& session_id) {
  if (auto done = delete_rows(entity::eq(&Row::session_id, session_id)); !done) return done;
  utils::log::info(kTarget, "删除 telnet 会话记录，session_id={}", session_id);
  entity::notify_data_changed();
  return {};
}

}  // namespace service
