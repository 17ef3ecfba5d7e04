#include "service/session/deletion_log_service.hpp"

#include "entity/entities/deletion_log.hpp"
#include "entity/entities/env_var.hpp"
#include "entity/entities/file_favorites.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "service/session/session_rows.hpp"
#include "entity/frame/ops.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {
constexpr std::string_view kTarget = "Norvik::service::deletion_log_service";

namespace models = entity::entities;

// Deletes the row of M with this id: how many went, or the type's failure text with the
// database's code (the database's own text stays out of what the user sees).
template <class M>
utils::Result<std::int64_t> delete_row(entity::Executor executor, std::string_view id, std::string_view failure) {
  auto removed = entity::delete_where<M>(executor, entity::eq(&M::id, std::string(id)));
  if (!removed) {
    utils::log::debug(kTarget, "{}: {}", failure, removed.error().message);
    return std::unexpected(utils::Error(std::string(failure), removed.error().sqlite_code));
  }
  return *removed;
}

// A group's sessions with each kind's row, then the group. The sub-selects keep any group to one
// statement per table; the forwards go with their sessions by the foreign key.
utils::Result<std::int64_t> delete_group(entity::Executor executor, std::string_view id) {
  using Session = models::session::Model;
  const std::string group_id(id);
  if (auto rows = session_rows::delete_kind_rows_of_group(executor, group_id); !rows)
    return std::unexpected(std::move(rows.error()));
  auto sessions = entity::delete_where<Session>(executor, entity::eq(&Session::group_id, group_id));
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  return delete_row<models::group::Model>(executor, id, "删除组失败");
}

}  // namespace

utils::Result<void> delete_entity_by_log(entity::Executor executor, std::string_view entity_type,
                                         std::string_view entity_id) {
  utils::log::debug(kTarget, "根据删除日志删除实体: type={}, id={}", entity_type, entity_id);
  utils::Result<std::int64_t> removed;
  if (entity_type == "group") {
    removed = delete_group(executor, entity_id);
  } else if (entity_type == "session") {
    removed = delete_row<models::session::Model>(executor, entity_id, "删除会话失败");
  } else if (entity_type == "ssh_session") {
    removed = delete_row<models::ssh_session::Model>(executor, entity_id, "删除SSH会话失败");
  } else if (entity_type == "credential" || entity_type == "login_credentials") {
    removed = delete_row<models::login_credentials::Model>(executor, entity_id, "删除凭据失败");
  } else if (entity_type == "shortcut_cmd") {
    removed = delete_row<models::shortcut_cmd::Model>(executor, entity_id, "删除快捷命令失败");
  } else if (entity_type == "shortcut_cmd_group") {
    removed = delete_row<models::shortcut_cmd_group::Model>(executor, entity_id, "删除快捷命令组失败");
  } else if (entity_type == "env_var") {
    removed = delete_row<models::env_var::Model>(executor, entity_id, "删除环境变量失败");
  } else if (entity_type == "file_favorites") {
    removed = delete_row<models::file_favorites::Model>(executor, entity_id, "删除文件收藏失败");
  } else if (entity_type == "port_forwarding") {
    // Every installation that ever deleted a forward ships this type for good; without a replay it
    // would end every merge.
    removed = delete_row<models::port_forwarding::Model>(executor, entity_id, "删除端口转发失败");
  } else {
    return utils::fail("不支持的实体类型: " + std::string(entity_type));
  }
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (*removed == 0) {
    utils::log::debug(kTarget, "实体不存在，无需删除: type={}, id={}", entity_type, entity_id);
  } else {
    utils::log::info(kTarget, "成功删除实体: type={}, id={}", entity_type, entity_id);
  }
  return {};
}

utils::Result<std::string> create_deletion_log(entity::Executor executor, std::string_view entity_type,
                                               std::string_view entity_id) {
  using Entry = entity::entities::deletion_log::Model;
  utils::log::debug(kTarget, "创建删除日志: entity_type={}, entity_id={}", entity_type, entity_id);
  auto form = entity::EditableForm<Entry>::new_form();
  form.set(&Entry::id, utils::new_uuid_v4());
  form.set(&Entry::entity_type, std::string(entity_type));
  form.set(&Entry::entity_id, std::string(entity_id));
  form.set(&Entry::deleted_at, utils::time::system_clock().now());
  // Saved through the model, so its hook marks the data as changed.
  auto saved = entity::insert(executor, form);
  if (!saved) {
    // The cause stays on our own target; callers and the UI see the fixed text.
    utils::log::debug(kTarget, "删除日志写入失败: {}", saved.error().message);
    return std::unexpected(utils::Error(std::string(kDeletionLogFailedText), saved.error().sqlite_code));
  }
  utils::log::info(kTarget, "删除日志创建成功，ID: {}", saved->id);
  return saved->id;
}

}  // namespace service
