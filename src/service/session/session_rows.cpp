#include "service/session/session_rows.hpp"

#include "entity/entities/docker_session.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/statements.hpp"

namespace service::session_rows {
namespace {

namespace entities = entity::entities;
using Session = entities::session::Model;

template <class... Kinds>
struct KindList {};

// Every kind a session node can be; a new kind's table is added here and nowhere else.
using Kinds = KindList<entities::ssh_session::Model, entities::telnet_session::Model,
                       entities::docker_session::Model, entities::rdp_session::Model,
                       entities::local_shell_session::Model>;

template <class Kind>
utils::Result<void> delete_of_session(entity::Executor executor, const std::string& session_id) {
  auto removed = entity::delete_where<Kind>(executor, entity::eq(&Kind::session_id, session_id));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

// A sub-select rather than a list of bound ids: a group of any size stays one statement, far
// from SQLite's limit on bound variables.
template <class Kind>
utils::Result<void> delete_of_group(entity::Executor executor, const std::string& group_id) {
  using entity::Info;
  static const std::string text = "DELETE FROM " + entity::sql::quoted(Info<Kind>::table) + " WHERE " +
                                  entity::sql::qualified(Info<Kind>::table, "session_id") + " IN (SELECT " +
                                  entity::sql::qualified(Info<Session>::table, "id") + " FROM " +
                                  entity::sql::quoted(Info<Session>::table) + " WHERE " +
                                  entity::sql::qualified(Info<Session>::table, "group_id") + " = ?)";
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto statement = hold->connection().prepare_cached(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind_text(1, group_id); !bound) return bound;
  return (*statement)->run();
}

}  // namespace

utils::Result<void> delete_kind_rows(entity::Executor executor, const std::string& session_id) {
  return [&]<class... Each>(KindList<Each...>) {
    utils::Result<void> outcome;
    ((outcome = delete_of_session<Each>(executor, session_id)) && ...);
    return outcome;
  }(Kinds{});
}

utils::Result<void> delete_kind_rows_of_group(entity::Executor executor, const std::string& group_id) {
  return [&]<class... Each>(KindList<Each...>) {
    utils::Result<void> outcome;
    ((outcome = delete_of_group<Each>(executor, group_id)) && ...);
    return outcome;
  }(Kinds{});
}

}  // namespace service::session_rows
