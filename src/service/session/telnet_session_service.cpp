#include "service/session/telnet_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "entity/entity.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"
#include "service/session/ssh_session_service.hpp"
#include "utils/log.hpp"

namespace service {
namespace {

using Row = TelnetSessionRecord;
using Form = entity::entities::telnet_session::Form;

constexpr std::string_view kTarget = "Norvik::service::telnet_session_service";

std::string missing_row_text(const std::string& session_id) { return fmt::format("telnet session[{}]不存在", session_id); }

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
  auto found = session_support::find_row_and_node<Row>(executor, session_id, missing_row_text);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [r, n] = *found;
  auto route = stored_columns_to_proxy_type(r.proxy_type, r.http_proxy_host, r.http_proxy_port, r.socket_proxy_host,
                                            r.socket_proxy_port, r.jump_host_id, r.proxy_username, r.proxy_pwd);
  if (!route) return std::unexpected(std::move(route.error()));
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

TelnetSessionService::TelnetSessionService(db::Handle db) : db_(db) {}

utils::Result<std::string> TelnetSessionService::telnet_session_add(const TelnetSessionDto& dto) const {
  return session_support::add_node_and_row<Row>(db_, telnet_dto_to_session_dto(dto), [&](Form& form) {
    form.set(&Row::ip, dto.host).set(&Row::port, dto.port);
    set_route(form, dto.proxy_type);
  });
}

utils::Result<TelnetSessionRecord> TelnetSessionService::telnet_session_upd(const std::string& session_id, const TelnetSessionDto& dto) const {
  return session_support::upd_node_and_row<Row>(db_, 
      session_id, telnet_dto_to_session_dto(dto), missing_row_text, [&](Form& form) {
        form.set(&Row::session_id, session_id).set(&Row::ip, dto.host).set(&Row::port, dto.port);
        set_route(form, dto.proxy_type);
      });
}

utils::Result<TelnetSessionVO> TelnetSessionService::telnet_session_find(const std::string& session_id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return get_telnet_session(**db, session_id);
}

utils::Result<void> TelnetSessionService::telnet_session_delete(const std::string& id) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::eq(&Row::id, id), [&] {
    utils::log::info(kTarget, "删除 telnet 会话记录，id={}", id);
  });
}

utils::Result<void> TelnetSessionService::telnet_session_delete_batch(const std::vector<std::string>& ids) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::in(&Row::id, ids), [&] {
    utils::log::info(kTarget, "批量删除 telnet 会话记录，数量={}", ids.size());
  });
}

utils::Result<void> TelnetSessionService::telnet_session_delete_by_session_id(const std::string& session_id) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::eq(&Row::session_id, session_id), [&] {
    utils::log::info(kTarget, "删除 telnet 会话记录，session_id={}", session_id);
  });
}

}  // namespace service
