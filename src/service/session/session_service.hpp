#pragma once
// Session nodes: one `session` row per saved session of any kind, beside the detail row of its
// kind; the session list with the built-in shells of this machine; the two-level tree; deleting a
// node with its SSH rows and the group it leaves empty.
//
// The node operations take the executor they run on, so the detail services (SSH here, Telnet,
// RDP, Docker and local shells elsewhere) run them inside their own transaction; they never
// notify. The command-level functions at the end each run in one transaction where they write,
// commit, and only then notify.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/entities/session.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/session_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using SessionRecord = entity::entities::session::Model;

inline constexpr std::string_view kNoRecordUpdatedText = "None of the records are updated";
inline constexpr std::string_view kSessionMissingText = "会话不存在";
inline constexpr std::string_view kUngroupedName = "未分组";

// Finds or creates the Session group named by the form and inserts the node (new UUID v4 id,
// created now; `temp` written here only). Gives the node's id.
utils::Result<std::string> create_session_node(entity::Executor executor, const SessionDto& dto);

// Moves the node into the Session group named by the form (found or created) and rewrites its
// name, type, icon and order; `temp` and `created_at` stay. No such node: "None of the records are
// updated". A former group left without nodes is deleted with its deletion-log entry. Gives the
// node as stored afterwards.
utils::Result<SessionRecord> update_session_node(entity::Executor executor, const std::string& id,
                                                 const SessionDto& dto);

// The node with its group's name (none when the group row is gone), or none.
utils::Result<std::optional<SessionNodeVO>> get_session_node(entity::Executor executor, const std::string& id);

// The non-temporary sessions the filter keeps (a name or SSH address prefix, a type, a group),
// `order` first (unset first), newest first among equals; then the built-in shells the same
// filter keeps.
utils::Result<std::vector<SessionResult>> list_sessions(entity::Executor executor, const FindSessionDto& filter);

// Every Session group in storage order with its sessions (temporary ones too) of `type`, or of
// every type for -1, each looked up as an SSH session. The first session that cannot be (no SSH
// row, a stored route code outside 0–3) fails the whole tree.
utils::Result<std::vector<SessionTreeNode>> list_session_tree(entity::Executor executor, std::int32_t type);

// Deletes the node, the group it leaves empty (logged as "group"), its SSH rows, and logs
// ("session", id). Run it inside a transaction: a failed step must undo the earlier ones.
utils::Result<void> delete_session(entity::Executor executor, const std::string& id);

// ---- commands ----

class SessionService {
 public:
  explicit SessionService(db::Handle db);

  utils::Result<std::vector<SessionResult>> session_list(const FindSessionDto& filter) const;
  utils::Result<std::optional<SessionNodeVO>> session_find(const std::string& id) const;
  utils::Result<std::vector<SessionTreeNode>> session_tree(std::int32_t type) const;
  utils::Result<std::string> session_add(const SessionDto& dto) const;
  utils::Result<void> session_upd(const std::string& id, const SessionDto& dto) const;
  utils::Result<void> session_delete(const std::string& id) const;

 private:
  db::Handle db_;
};

}  // namespace service
