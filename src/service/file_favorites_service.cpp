#include "service/file_favorites_service.hpp"

#include "entity/entity.hpp"

namespace service {

utils::Result<std::vector<FileFavoriteRecord>> list_file_favorites(entity::Executor executor,
                                                                   const std::string& session_id) {
  return entity::Select<FileFavoriteRecord>()
      .where(entity::eq(&FileFavoriteRecord::session_id, session_id))
      .all(executor);
}

}  // namespace service
