#pragma once
// The deletion log: one tombstone per deleted session, group, shortcut command, forwarding rule,
// credential or variable, which synchronisation ships and applies.
#include <string>
#include <string_view>

#include "entity/frame/executor.hpp"
#include "utils/error.hpp"

namespace service {

inline constexpr std::string_view kDeletionLogFailedText = "创建删除日志失败";

// The fixed vocabulary of entity types.
namespace deleted_entity {
inline constexpr std::string_view session = "session";
inline constexpr std::string_view group = "group";
inline constexpr std::string_view shortcut_cmd = "shortcut_cmd";
inline constexpr std::string_view port_forwarding = "port_forwarding";
inline constexpr std::string_view login_credentials = "login_credentials";
inline constexpr std::string_view env_var = "env_var";
}  // namespace deleted_entity

// Writes one entry (a new UUID v4, deleted now) on the caller's executor and gives its id. Run it
// on the transaction of the delete it belongs to, so a failed entry undoes that delete. A failure
// is always "创建删除日志失败"; the database's own text stays out of it.
utils::Result<std::string> create_deletion_log(entity::Executor executor, std::string_view entity_type,
                                               std::string_view entity_id);

// Replays one remote deletion on the caller's executor: "group" (its sessions with each kind's
// row, then the group; forwards go by their foreign key), "session", "ssh_session", "credential" /
// "login_credentials", "shortcut_cmd", "shortcut_cmd_group", "env_var", "file_favorites" and
// "port_forwarding", compared exactly. Nothing to delete is success. A failed last delete is the
// type's own text (the database's code kept, its text left out); any other type is
// "不支持的实体类型: " + type and deletes nothing.
utils::Result<void> delete_entity_by_log(entity::Executor executor, std::string_view entity_type,
                                         std::string_view entity_id);

}  // namespace service
