#include "service/session/docker_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "entity/entity.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"

namespace service {
namespace {

using Row = DockerSessionRecord;
using Form = entity::entities::docker_session::Form;

constexpr std::string_view kTarget = "Norvik::service::docker_session_service";

std::string missing_row_text(const std::string& session_id) { return fmt::format("docker session[{}]不存在", session_id); }

// The route's five columns, every one of them set, so the columns of another kind become NULL.
// The row has nowhere to keep proxy credentials.
void set_route(Form& form, const module::StoredProxyType& route) {
  session_support::set_route_columns<Row>(form, module::proxy_type_to_columns(route).without_credentials());
}

session_support::LoggedDeletes<Row> deletes(const db::Handle& db) { return {db, kTarget, "docker"}; }

}  // namespace

SessionDto docker_dto_to_session_dto(const DockerSessionDto& dto) { return session_support::node_dto_of(dto); }

utils::Result<DockerSessionVO> get_docker_session(entity::Executor executor, const std::string& session_id) {
  auto found = session_support::find_row_and_node<Row>(executor, session_id, missing_row_text);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [r, n] = *found;
  auto route = module::proxy_type_from_i32(r.proxy_type, r.http_proxy_host, r.http_proxy_port, r.socket_proxy_host,
                                           r.socket_proxy_port, r.jump_host_id, std::nullopt, std::nullopt);
  if (!route) return std::unexpected(std::move(route.error()));
  DockerSessionVO view;
  session_support::set_node_fields(view, session_id, std::move(n));
  view.ip = std::move(r.ip);
  view.port = r.port;
  view.proxy_type = std::move(*route);
  return view;
}

DockerSessionService::DockerSessionService(db::Handle db) : db_(db) {}

utils::Result<std::string> DockerSessionService::docker_session_add(const DockerSessionDto& dto) const {
  return session_support::add_node_and_row<Row>(db_, docker_dto_to_session_dto(dto), [&](Form& form) {
    form.set(&Row::ip, dto.ip).set(&Row::port, dto.port);
    set_route(form, dto.proxy_type);
  });
}

utils::Result<DockerSessionRecord> DockerSessionService::docker_session_upd(const std::string& session_id, const DockerSessionDto& dto) const {
  return session_support::upd_node_and_row<Row>(db_, 
      session_id, docker_dto_to_session_dto(dto), missing_row_text, [&](Form& form) {
        form.set(&Row::session_id, session_id).set(&Row::ip, dto.ip).set(&Row::port, dto.port);
        set_route(form, dto.proxy_type);
      });
}

utils::Result<DockerSessionVO> DockerSessionService::docker_session_find(const std::string& session_id) const {
  return session_support::find_on(db_, session_id, get_docker_session);
}

utils::Result<void> DockerSessionService::docker_session_delete(const std::string& id) const {
  return deletes(db_).by_id(id);
}

utils::Result<void> DockerSessionService::docker_session_delete_batch(const std::vector<std::string>& ids) const {
  return deletes(db_).by_ids(ids);
}

utils::Result<void> DockerSessionService::docker_session_delete_by_session_id(const std::string& session_id) const {
  return deletes(db_).by_session_id(session_id);
}

}  // namespace service
