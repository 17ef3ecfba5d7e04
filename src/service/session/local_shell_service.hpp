#pragma once
// Local-shell session records: a session node plus one `local_shell_session` row pointing back at
// it, and the lookup a local terminal opens from, which falls back to the built-in shells of this
// machine when no saved session has the id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/entities/local_shell_session.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/local_shell_service_dto.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service {

using LocalShellSessionRecord = entity::entities::local_shell_session::Model;

// Node (moved to its group; an emptied former group removed with its deletion-log entry), then the
// session's first row, all through `transaction`, which it never ends. No node: "None of the
// records are updated"; no row: "本地Shell会话不存在: <id>".
utils::Result<void> local_shell_session_update(utils::sqlite::Transaction& transaction, const std::string& session_id,
                                               const LocalShellSessionWithSessionDto& dto);

// The saved session with this node id, else the first built-in shell with this id (probed anew on
// every call), else none. A row whose node is gone reads with an empty name and group, type 0.
utils::Result<std::optional<LocalShellSessionVO>> get_local_shell_session(entity::Executor executor,
                                                                          const std::string& session_id);

// ---- commands ----

class LocalShellService {
 public:
  explicit LocalShellService(db::Handle db);

  // Node and row in a transaction of its own; gives the node's id. A failed rollback's error
  // replaces the step's.
  utils::Result<std::string> local_shell_session_create(const LocalShellSessionWithSessionDto& dto) const;

  // Begins, updates, commits (or rolls back: a failed rollback's error replaces the update's) and
  // notifies after the commit.
  utils::Result<void> local_shell_session_upd(const std::string& session_id, const LocalShellSessionWithSessionDto& dto) const;
  utils::Result<std::optional<LocalShellSessionVO>> local_shell_session_find(const std::string& session_id) const;
  // One row by its own id (not the session's). None: "本地Shell会话不存在: <id>".
  utils::Result<void> local_shell_session_delete(const std::string& id) const;
  // Detail rows only: the node stays and no deletion-log entry is written.
  utils::Result<void> local_shell_session_delete_batch(const std::vector<std::string>& ids) const;
  utils::Result<void> local_shell_session_delete_by_session_id(const std::string& session_id) const;

 private:
  db::Handle db_;
};

}  // namespace service
