#pragma once
// Groups: named containers of session nodes (type 1), shortcut commands (2) and environment
// variables (3). Names are not unique; callers keep one group per name and type by calling
// find_group before create_group.
//
// Every operation takes the executor it runs on (the shared database, or the caller's open
// transaction) and never reaches for the shared handle itself. The operations that take an
// executor do not notify; the command-level functions below them commit first, then notify.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/entities/group.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/group_service_dto.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service {

using GroupRecord = entity::entities::group::Model;

// The groups whose name ends with `name` and whose type, written in decimal, ends with `type`
// (both LIKE patterns, case-sensitive, wildcards typed by the user kept live), in storage order.
utils::Result<std::vector<GroupRecord>> list_groups(entity::Executor executor, const std::optional<std::string>& name,
                                                    std::optional<std::int32_t> type);
utils::Result<std::optional<GroupRecord>> get_group_by_id(entity::Executor executor, const std::string& id);
// Exact, case-sensitive name and exact type; the first row the database returns wins.
utils::Result<std::optional<GroupRecord>> find_group(entity::Executor executor, const std::string& name,
                                                     std::int32_t type);
// The groups with these ids, each once, in the database's order; no statement for no ids.
utils::Result<std::vector<GroupRecord>> find_groups_by_ids(entity::Executor executor, const std::vector<std::string>& ids);
// Inserts a new group (UUID v4 id, created now, never updated) through the model, so its save hook
// runs; it does not look for an existing one. Gives the new id.
utils::Result<std::string> create_group(entity::Executor executor, const std::string& name, std::int16_t type);
// The id of the group with this exact name and type, created when there is none.
utils::Result<std::string> find_or_create_group(entity::Executor executor, const std::string& name,
                                                std::int16_t type);
// Sets name and updated_at; an unknown id fails with "group[<id>]不存在" and changes nothing.
utils::Result<void> rename_group(entity::Executor executor, const std::string& id, const std::string& name);
// Inserts, in argument order and in one statement, the groups whose id is not in the table yet.
// Gives the number inserted.
utils::Result<std::int64_t> insert_default_groups(utils::sqlite::Transaction& transaction,
                                                  const std::vector<AddDefaultGroupDto>& groups);
// Deletes the group row, logs ("group", id) in the deletion log, then the group's sessions' SSH
// rows and the sessions themselves. The other detail tables are not touched; the sessions'
// port-forwarding rules go with them through the schema's cascade.
utils::Result<void> group_delete_with_sessions(entity::Executor executor, const std::string& id);

// ---- commands: each runs on the service's database, commits, then notifies ----

class GroupService {
 public:
  explicit GroupService(db::Handle db);

  utils::Result<std::vector<GroupRecord>> group_list(const std::optional<std::string>& name,
                                                     std::optional<std::int32_t> type) const;
  utils::Result<void> group_upd(const std::string& id, const std::string& name) const;
  utils::Result<void> group_add_default_groups(const std::vector<AddDefaultGroupDto>& groups) const;
  utils::Result<void> group_del(const std::string& id) const;

 private:
  db::Handle db_;
};

}  // namespace service
