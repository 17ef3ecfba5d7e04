#pragma once
// RDP session records: a session node plus one `rdp_session` row pointing back at it, and the
// launch of a stored session in a desktop client. `password` is the UI's ciphertext, stored and
// returned unchanged; only the launch decrypts it.
//
// Adds and updates write the node and the row in one transaction and notify after the commit.
#include <memory>
#include <string>
#include <vector>

#include "entity/entities/rdp_session.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/rdp_launcher.hpp"
#include "service/session/rdp_session_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using RdpSessionRecord = entity::entities::rdp_session::Model;

// No row: "rdp session[<id>]不存在"; a row without its node: "session[<id>]不存在".
utils::Result<RdpSessionVO> get_rdp_session(entity::Executor executor, const std::string& session_id);

// ---- commands ----

class RdpSessionService {
 public:
  // rdp_session_run starts sessions through `launcher`.
  RdpSessionService(db::Handle db, std::shared_ptr<RdpLauncher> launcher);

  // Gives the new row's id (not the node's). Options left out take the form's defaults: sharing and
  // full screen off, clipboard and reconnection on, audio and microphone 0, keyboard hook 2.
  utils::Result<std::string> rdp_session_add(const RdpSessionDto& dto) const;
  // Rewrites the node and the session's first row: address, port, user, password and size always
  // (absent clears them); the switches and modes only when given. Gives the row as stored.
  utils::Result<RdpSessionRecord> rdp_session_upd(const std::string& session_id, const RdpSessionDto& dto) const;
  utils::Result<RdpSessionVO> rdp_session_find(const std::string& session_id) const;
  // Loads the session, decrypts its password (one that does not decrypt counts as none) and hands it
  // to the launcher. Answers once the client has been started.
  utils::Result<void> rdp_session_run(const std::string& session_id) const;
  // Detail rows only: the node stays and no deletion-log entry is written.
  utils::Result<void> rdp_session_delete(const std::string& id) const;
  utils::Result<void> rdp_session_delete_batch(const std::vector<std::string>& ids) const;
  utils::Result<void> rdp_session_delete_by_session_id(const std::string& session_id) const;

 private:
  db::Handle db_;
  std::shared_ptr<RdpLauncher> launcher_;
};

}  // namespace service
