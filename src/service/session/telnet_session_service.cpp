#include "service/session/telnet_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "entity/entity.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"
#include "service/session/stored_secret.hpp"

namespace service {
namespace {

using Row = TelnetSessionRecord;
using Form = entity::entities::telnet_session::Form;

constexpr std::string_view kTarget = "Norvik::service::telnet_session_service";

std::string missing_row_text(const std::string& session_id) { return fmt::format("telnet session[{}]不存在", session_id); }

// The route's eight columns, the proxy password encrypted: the columns of another kind, and
// credentials the new route does not carry, become NULL.
void set_route(Form& form, const module::StoredProxyType& route) {
  session_support::set_route_columns<Row>(form, proxy_type_to_stored_columns(route));
}

session_support::LoggedDeletes<Row> deletes(const db::Handle& db) { return {db, kTarget, "telnet"}; }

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
  TelnetSessionVO view;
  session_support::set_node_fields(view, session_id, std::move(n));
  view.ip = std::move(r.ip);
  view.port = r.port;
  view.proxy_type = std::move(*route);
  return view;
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
  return session_support::find_on(db_, session_id, get_telnet_session);
}

utils::Result<void> TelnetSessionService::telnet_session_delete(const std::string& id) const {
  return deletes(db_).by_id(id);
}

utils::Result<void> TelnetSessionService::telnet_session_delete_batch(const std::vector<std::string>& ids) const {
  return deletes(db_).by_ids(ids);
}

utils::Result<void> TelnetSessionService::telnet_session_delete_by_session_id(const std::string& session_id) const {
  return deletes(db_).by_session_id(session_id);
}

}  // namespace service
