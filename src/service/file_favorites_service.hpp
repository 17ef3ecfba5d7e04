#pragma once
// The favourite remote paths of a saved session, as the SFTP panel marks and lists them.
#include <string>
#include <vector>

#include "entity/entities/file_favorites.hpp"
#include "entity/frame/executor.hpp"
#include "utils/error.hpp"

namespace service {

using FileFavoriteRecord = entity::entities::file_favorites::Model;

// Every favourite stored for exactly this session id, in storage order. One row that does not read
// fails the whole list.
utils::Result<std::vector<FileFavoriteRecord>> list_file_favorites(entity::Executor executor,
                                                                   const std::string& session_id);

}  // namespace service
