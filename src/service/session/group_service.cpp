#include "service/session/group_service.hpp"

#include <algorithm>

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "entity/entities/session.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/query.hpp"
#include "service/session/deletion_log_service.hpp"
#include "service/session/session_rows.hpp"
#include "service/session/session_service_support.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {

constexpr std::string_view kGroupTarget = "Norvik::service::group_service";
constexpr std::string_view kSessionTarget = "Norvik::service::session_service";

using Group = GroupRecord;
using Session = entity::entities::session::Model;

utils::DateTime now() { return utils::time::system_clock().now(); }

}  // namespace

utils::Result<std::vector<GroupRecord>> list_groups(entity::Executor executor, const std::optional<std::string>& name,
                                                    std::optional<std::int32_t> type) {
  entity::Select<Group> query;
  // Suffix matches; "%" and "_" typed by the user stay wildcards.
  if (name) query.where(entity::like(&Group::name, "%" + *name));
  // The stored code compared as its decimal text, as the UI's filter has always worked.
  if (type) {
    query.where(entity::Condition::leaf(entity::Condition::Op::Like, entity::col(&Group::type),
                                        {entity::Value::of(fmt::format("%{}", *type))}));
  }
  return query.all(executor);
}

utils::Result<std::optional<GroupRecord>> get_group_by_id(entity::Executor executor, const std::string& id) {
  return entity::find_by_id<Group>(executor, id);
}

utils::Result<std::optional<GroupRecord>> find_group(entity::Executor executor, const std::string& name,
                                                     std::int32_t type) {
  // Compared as the full 32-bit value: a code outside the column's range finds nothing.
  return entity::Select<Group>()
      .where(entity::Condition::leaf(entity::Condition::Op::Eq, entity::col(&Group::type), {entity::Value::of(type)}))
      .where(entity::eq(&Group::name, name))
      .one(executor);
}

utils::Result<std::vector<GroupRecord>> find_groups_by_ids(entity::Executor executor, const std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  for (const auto& id : ids)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  std::vector<GroupRecord> out;
  if (unique.empty()) return out;
  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  // Kept under the statement's variable limit, however many links a command has.
  const auto per_statement = static_cast<std::size_t>(std::max(hold->connection().variable_limit(), 1));
  for (std::size_t start = 0; start < unique.size(); start += per_statement) {
    const auto end = unique.begin() + static_cast<std::ptrdiff_t>(std::min(unique.size(), start + per_statement));
    const std::vector<std::string> chunk(unique.begin() + static_cast<std::ptrdiff_t>(start), end);
    auto rows = entity::Select<Group>().where(entity::in(&Group::id, chunk)).all(hold->connection());
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (auto& row : *rows) out.push_back(std::move(row));
  }
  return out;
}

utils::Result<std::string> create_group(entity::Executor executor, const std::string& name, std::int16_t type) {
  auto form = entity::EditableForm<Group>::new_form();
  form.set(&Group::id, utils::new_uuid_v4());
  form.set(&Group::name, name);
  form.set(&Group::type, type);
  form.set(&Group::created_at, now());
  auto saved = entity::insert(executor, form);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return saved->id;
}

utils::Result<std::string> find_or_create_group(entity::Executor executor, const std::string& name,
                                                std::int16_t type) {
  auto found = find_group(executor, name, type);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return (*found)->id;
  return create_group(executor, name, type);
}

utils::Result<void> rename_group(entity::Executor executor, const std::string& id, const std::string& name) {
  auto found = get_group_by_id(executor, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(fmt::format("group[{}]不存在", id));
  auto form = entity::EditableForm<Group>::new_form();
  form.set(&Group::id, id);
  form.set(&Group::name, name);
  form.set(&Group::updated_at, std::optional<utils::DateTime>(now()));
  auto saved = entity::update(executor, form);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

utils::Result<std::int64_t> insert_default_groups(utils::sqlite::Transaction& transaction,
                                                  const std::vector<AddDefaultGroupDto>& groups) {
  if (groups.empty()) return std::int64_t{0};
  std::vector<std::string> ids;
  ids.reserve(groups.size());
  for (const auto& group : groups) ids.push_back(group.id);
  auto existing = entity::Select<Group>().where(entity::in(&Group::id, ids)).all(transaction);
  if (!existing) return std::unexpected(std::move(existing.error()));
  std::unordered_set<std::string> present;
  for (const auto& row : *existing) present.insert(row.id);

  std::vector<entity::EditableForm<Group>> fresh;
  for (const auto& group : groups) {
    if (present.contains(group.id)) continue;
    auto form = entity::EditableForm<Group>::new_form();
    form.set(&Group::id, group.id);
    form.set(&Group::name, group.name);
    form.set(&Group::type, group.type);
    form.set(&Group::created_at, now());
    fresh.push_back(std::move(form));
  }
  if (fresh.empty()) return std::int64_t{0};
  // Plain rows, no save hooks. Two new entries with one id fail the whole insert.
  return entity::insert_many<Group>(transaction, fresh);
}

utils::Result<void> group_delete_with_sessions(entity::Executor executor, const std::string& id) {
  utils::log::debug(kGroupTarget, "删除组:[{}]", id);
  if (auto removed = entity::delete_where<Group>(executor, entity::eq(&Group::id, id)); !removed)
    return std::unexpected(std::move(removed.error()));
  if (auto logged = create_deletion_log(executor, deleted_entity::group, id); !logged)
    return std::unexpected(std::move(logged.error()));
  utils::log::debug(kSessionTarget, "删除会话通过group_id:[{}]", id);
  if (auto removed = session_rows::delete_kind_rows_of_group(executor, id); !removed) return removed;
  if (auto removed = entity::delete_where<Session>(executor, entity::eq(&Session::group_id, id)); !removed)
    return std::unexpected(std::move(removed.error()));
  return {};
}

// ---- commands ----

GroupService::GroupService(db::Handle db) : db_(db) {}

utils::Result<std::vector<GroupRecord>> GroupService::group_list(const std::optional<std::string>& name,
                                                   std::optional<std::int32_t> type) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return list_groups(**db, name, type);
}

utils::Result<void> GroupService::group_upd(const std::string& id, const std::string& name) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto renamed = rename_group(**db, id, name); !renamed) return renamed;
  entity::notify_data_changed();
  return {};
}

utils::Result<void> GroupService::group_add_default_groups(const std::vector<AddDefaultGroupDto>& groups) const {
  auto inserted = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return insert_default_groups(transaction, groups); });
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (*inserted > 0) entity::notify_data_changed();
  return {};
}

utils::Result<void> GroupService::group_del(const std::string& id) const {
  auto deleted = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return group_delete_with_sessions(transaction, id); });
  if (!deleted) return deleted;
  entity::notify_data_changed();
  return {};
}

}  // namespace service
