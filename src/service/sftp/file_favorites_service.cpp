#include "service/sftp/file_favorites_service.hpp"

#include "entity/entity.hpp"
#include "entity/frame/notifier.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

utils::Result<std::vector<FileFavoriteRecord>> list_file_favorites(entity::Executor executor,
                                                                   const std::string& session_id) {
  return entity::Select<FileFavoriteRecord>()
      .where(entity::eq(&FileFavoriteRecord::session_id, session_id))
      .all(executor);
}

utils::Result<std::optional<FileFavoriteRecord>> find_favorite_by_path(entity::Executor executor,
                                                                       const std::string& session_id,
                                                                       const std::string& path) {
  return entity::Select<FileFavoriteRecord>()
      .where(entity::eq(&FileFavoriteRecord::session_id, session_id))
      .where(entity::eq(&FileFavoriteRecord::path, path))
      .one(executor);
}

utils::Result<void> toggle_favorite(const db::Handle& db, const std::string& session_id, const std::string& path,
                                    const std::optional<std::string>& type) {
  using Form = entity::entities::file_favorites::Form;
  bool inserted = false;
  auto done = db.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    auto existing = find_favorite_by_path(tx, session_id, path);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (*existing) {
      // Through the model, so its delete hook logs and notifies.
      auto removed = entity::remove(tx, Form::from_record(std::move(**existing)));
      if (!removed) return std::unexpected(std::move(removed.error()));
      return {};
    }
    Form form = Form::new_form();
    form.set(&FileFavoriteRecord::id, utils::new_uuid_v4())
        .set(&FileFavoriteRecord::session_id, session_id)
        .set(&FileFavoriteRecord::path, path)
        .set(&FileFavoriteRecord::type, type)
        .set(&FileFavoriteRecord::created_at, utils::time::system_clock().now())
        .set(&FileFavoriteRecord::updated_at, std::optional<utils::DateTime>());
    auto row = entity::insert(tx, form);
    if (!row) return std::unexpected(std::move(row.error()));
    inserted = true;
    return {};
  });
  if (!done) return done;
  // An insert runs no hook, and favourites travel in the snapshot.
  if (inserted) entity::notify_data_changed();
  return {};
}

}  // namespace service
