#pragma once
// Telnet session records: a session node plus one `telnet_session` row pointing back at it. The
// proxy password is stored encrypted like an SSH session's; the lookup gives it back in clear text
// (a value stored in clear text before reads as it is).
//
// Adds and updates write the node and the row in one transaction and notify after the commit.
#include <string>
#include <vector>

#include "entity/entities/telnet_session.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/telnet_session_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using TelnetSessionRecord = entity::entities::telnet_session::Model;

// The session as the edit form and the Telnet terminal see it. No row: "telnet session[<id>]不存在";
// a row without its node: "session[<id>]不存在"; a stored route code outside 0–3: "Invalid
// ProxyType value".
utils::Result<TelnetSessionVO> get_telnet_session(entity::Executor executor, const std::string& session_id);

// ---- commands ----

class TelnetSessionService {
 public:
  explicit TelnetSessionService(db::Handle db);

  // Gives the new row's id (not the node's).
  utils::Result<std::string> telnet_session_add(const TelnetSessionDto& dto) const;
  // Rewrites the node (its icon cleared) and the session's first row; gives the row as stored.
  utils::Result<TelnetSessionRecord> telnet_session_upd(const std::string& session_id, const TelnetSessionDto& dto) const;
  utils::Result<TelnetSessionVO> telnet_session_find(const std::string& session_id) const;
  // Detail rows only: the node stays and no deletion-log entry is written.
  utils::Result<void> telnet_session_delete(const std::string& id) const;
  utils::Result<void> telnet_session_delete_batch(const std::vector<std::string>& ids) const;
  utils::Result<void> telnet_session_delete_by_session_id(const std::string& session_id) const;

 private:
  db::Handle db_;
};

}  // namespace service
