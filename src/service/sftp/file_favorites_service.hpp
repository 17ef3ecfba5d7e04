#pragma once
// The favourite remote paths of a saved session, as the SFTP panel marks and lists them.
#include <optional>
#include <string>
#include <vector>

#include "entity/entities/file_favorites.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "utils/error.hpp"

namespace service {

using FileFavoriteRecord = entity::entities::file_favorites::Model;

// Every favourite stored for exactly this session id, in storage order. One row that does not read
// fails the whole list.
utils::Result<std::vector<FileFavoriteRecord>> list_file_favorites(entity::Executor executor,
                                                                   const std::string& session_id);

// The favourite stored for exactly this (session id, path), if any.
utils::Result<std::optional<FileFavoriteRecord>> find_favorite_by_path(entity::Executor executor,
                                                                       const std::string& session_id,
                                                                       const std::string& path);

// Removes the favourite of (session id, path) when there is one, else adds it with `type`. The
// look-up and the write share one transaction, so concurrent toggles never leave two rows.
utils::Result<void> toggle_favorite(const db::Handle& db, const std::string& session_id, const std::string& path,
                                    const std::optional<std::string>& type);

}  // namespace service
