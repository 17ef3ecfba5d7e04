#include "service/env/env_var_service.hpp"

#include <algorithm>
#include <utility>

#include "entity/entity.hpp"
#include "module/enums.hpp"
#include "service/config/texts.hpp"
#include "service/session/deletion_log_service.hpp"
#include "service/session/group_service.hpp"
#include "service/session/session_service.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {
namespace {

using Row = EnvVarRecord;
using Form = entity::entities::env_var::Form;

constexpr std::string_view kTarget = "Norvik::service::env_var_service";
constexpr auto kEnvGroup = static_cast<std::int16_t>(module::GroupType::Env);

// Newer first among equal orders, the time compared as an instant; a variable without an order
// comes before every numbered one.
bool listed_before(const Row& a, const Row& b) {
  if (a.order != b.order) {
    if (!a.order) return true;
    if (!b.order) return false;
    return *a.order < *b.order;
  }
  return a.created_at > b.created_at;
}

// The active group's id; none without a settings row, as before the first start completes.
utils::Result<std::optional<std::string>> active_group(const ConfigService& config) {
  auto env = config.get_env();
  if (!env && env.error().message == config::kNoSettingsRow) return std::optional<std::string>();
  return env;
}

// A variable always belongs to a named environment: an empty name would otherwise create an
// environment nobody can tell apart in the selectors.
utils::Result<void> check_group(const EnvVarDto& dto) {
  if (dto.group.empty()) return utils::fail(std::string(kNoEnvironmentText));
  return {};
}

}  // namespace

EnvVarService::EnvVarService(db::Handle db, std::shared_ptr<const ConfigService> config)
    : db_(db), config_(std::move(config)) {}

utils::Result<std::string> EnvVarService::env_var_add(const EnvVarDto& dto) const {
  if (auto checked = check_group(dto); !checked) return std::unexpected(std::move(checked.error()));
  auto added = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto group_id = find_or_create_group(tx, dto.group, kEnvGroup);
    if (!group_id) return std::unexpected(std::move(group_id.error()));
    Form form = Form::new_form();
    form.set(&Row::id, utils::new_uuid_v4())
        .set(&Row::group_id, std::move(*group_id))
        .set(&Row::order, dto.order)
        .set(&Row::var_name, dto.var_name)
        .set(&Row::init_value, dto.init_value)
        .set(&Row::created_at, utils::time::system_clock().now());
    auto row = entity::insert(tx, form);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(row->id);
  });
  if (!added) return added;
  utils::log::info(kTarget, "环境变量插入成功，ID: {}, 变量名: {}", *added, dto.var_name);
  entity::notify_data_changed();
  return added;
}

utils::Result<void> EnvVarService::env_var_upd(const std::string& id, const EnvVarDto& dto) const {
  if (auto checked = check_group(dto); !checked) return checked;
  auto updated = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    auto group_id = find_or_create_group(tx, dto.group, kEnvGroup);
    if (!group_id) return std::unexpected(std::move(group_id.error()));
    auto existing = entity::find_by_id<Row>(tx, id);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (!*existing) return utils::fail(std::string(kNoRecordUpdatedText));
    Form form = Form::from_record(std::move(**existing));
    form.set(&Row::group_id, std::move(*group_id))
        .set(&Row::var_name, dto.var_name)
        .set(&Row::init_value, dto.init_value)
        .set(&Row::order, dto.order)
        .set(&Row::updated_at, utils::time::system_clock().now());
    if (auto row = entity::update(tx, form); !row) return std::unexpected(std::move(row.error()));
    return {};
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

utils::Result<void> EnvVarService::env_var_del(const std::string& id) const {
  auto deleted = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    if (auto removed = entity::delete_where<Row>(tx, entity::eq(&Row::id, id)); !removed)
      return std::unexpected(std::move(removed.error()));
    if (auto logged = create_deletion_log(tx, deleted_entity::env_var, id); !logged)
      return std::unexpected(std::move(logged.error()));
    return {};
  });
  if (deleted) entity::notify_data_changed();
  return deleted;
}

utils::Result<std::vector<EnvVarRecord>> EnvVarService::env_var_find(const std::optional<std::string>& group_id,
                                                                     const std::optional<std::string>& name) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  entity::Select<Row> query;
  if (group_id) query.where(entity::eq(&Row::group_id, *group_id));
  if (name) query.where(entity::like(&Row::var_name, "%" + *name + "%"));
  auto rows = query.all(**db);
  if (!rows) return rows;
  std::stable_sort(rows->begin(), rows->end(), listed_before);
  return rows;
}

utils::Result<std::optional<EnvVarVO>> EnvVarService::env_var_find_by_id(const std::string& id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = entity::find_by_id<Row>(**db, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<EnvVarVO>();
  auto group = get_group_by_id(**db, (*row)->group_id);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!*group) return std::optional<EnvVarVO>();
  return std::optional(EnvVarVO{.id = id,
                                .var_name = std::move((*row)->var_name),
                                .group = std::move((*group)->name),
                                .init_value = std::move((*row)->init_value),
                                .order = (*row)->order});
}

utils::Result<nlohmann::ordered_json> EnvVarService::env_var_match_var(const std::vector<std::string>& vars) const {
  auto env_id = active_group(*config_);
  if (!env_id) return std::unexpected(std::move(env_id.error()));
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const std::string& name : vars) {
    if (!*env_id) {
      values[name] = nullptr;
      continue;
    }
    auto row = entity::Select<Row>()
                   .where(entity::eq(&Row::var_name, name))
                   .where(entity::eq(&Row::group_id, **env_id))
                   .one(**db);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && (*row)->init_value)
      values[name] = *(*row)->init_value;
    else
      values[name] = nullptr;
  }
  return values;
}

}  // namespace service
