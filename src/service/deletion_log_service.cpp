#include "service/deletion_log_service.hpp"

#include "entity/entities/deletion_log.hpp"
#include "entity/frame/ops.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {
constexpr std::string_view kTarget = "Norvik::service::deletion_log_service";
}  // namespace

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
