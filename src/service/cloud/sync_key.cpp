#include "service/cloud/sync_key.hpp"

#include "build_settings.hpp"
#include "entity/entities/base_setup.hpp"
#include "utils/aes_utils.hpp"
#include "utils/uuid.hpp"

namespace service::server_service {

namespace {
using Row = entity::entities::base_setup::Model;
using Form = entity::EditableForm<Row>;
}  // namespace

utils::Result<std::optional<std::string>> read_sync_key(const db::Handle& db) {
  auto database = db.get();
  if (!database) return std::unexpected(std::move(database.error()));
  auto row = entity::Select<Row>().one(**database);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || !(*row)->sync_key) return std::optional<std::string>();
  auto plain = utils::aes_decrypt_text(build_settings::kAccountDataKey, *(*row)->sync_key);
  if (!plain) return utils::fail(std::string(kSyncKeyUnreadable));
  return std::optional<std::string>(std::move(*plain));
}

utils::Result<void> save_sync_key(const db::Handle& db, std::string_view key) {
  std::string sealed;
  std::string id;
  try {
    sealed = utils::aes_encrypt(build_settings::kAccountDataKey, key);
    id = utils::new_uuid_v4();
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
  // Find and insert in one transaction, so two first saves at once make one row.
  return db.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    auto row = entity::Select<Row>().one(tx);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      Form form = Form::from_record(std::move(**row));
      form.set(&Row::sync_key, std::optional<std::string>(std::move(sealed)));
      if (auto written = entity::update_plain(tx, form); !written) return std::unexpected(std::move(written.error()));
    } else {
      Form form = Form::new_form();
      form.set(&Row::id, std::move(id));
      form.set(&Row::sync_key, std::optional<std::string>(std::move(sealed)));
      if (auto written = entity::insert_plain(tx, form); !written) return std::unexpected(std::move(written.error()));
    }
    return {};
  });
}

}  // namespace service::server_service
