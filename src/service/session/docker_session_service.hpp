#pragma once
// Docker-host session records: a session node plus one `docker_session` row pointing back at it,
// holding where the engine's API listens and how it is reached. Adds and updates write the node and
// the row in one transaction and notify after the commit.
#include <string>
#include <vector>

#include "entity/entities/docker_session.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/docker_session_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using DockerSessionRecord = entity::entities::docker_session::Model;

// No row: "docker session[<id>]不存在"; a row without its node: "session[<id>]不存在"; a stored
// route code outside 0–3: "Invalid ProxyType value".
utils::Result<DockerSessionVO> get_docker_session(entity::Executor executor, const std::string& session_id);

// ---- commands ----

class DockerSessionService {
 public:
  explicit DockerSessionService(db::Handle db);

  // Gives the new row's id (not the node's).
  utils::Result<std::string> docker_session_add(const DockerSessionDto& dto) const;
  // Rewrites the node and the session's first row; gives the row as stored.
  utils::Result<DockerSessionRecord> docker_session_upd(const std::string& session_id, const DockerSessionDto& dto) const;
  utils::Result<DockerSessionVO> docker_session_find(const std::string& session_id) const;
  // Detail rows only: the node stays and no deletion-log entry is written.
  utils::Result<void> docker_session_delete(const std::string& id) const;
  utils::Result<void> docker_session_delete_batch(const std::vector<std::string>& ids) const;
  utils::Result<void> docker_session_delete_by_session_id(const std::string& session_id) const;

 private:
  db::Handle db_;
};

}  // namespace service
