#pragma once
// The user's synchronisation key, kept in the first `base_setup` row and only ever stored
// encrypted under the account-data key. One reader serves the key commands and synchronisation.
// Neither the key nor its cipher text reaches a log line or an error text.
#include <optional>
#include <string>
#include <string_view>

#include "service/db/handle.hpp"
#include "utils/error.hpp"

namespace service::server_service {

inline constexpr std::string_view kSyncKeyUnreadable = "failed to decrypt the sync key";

/// The stored key: none without a row or with a NULL column; "" is a key. A value that does not
/// decrypt to UTF-8 text fails with kSyncKeyUnreadable.
utils::Result<std::optional<std::string>> read_sync_key(const db::Handle& db);

/// Stores `key` in the first row (only its `sync_key` column), or makes the row {new id, key}.
/// The old value is never read, so a save repairs one that no longer decrypts. Silent: the key
/// does not travel in snapshots.
utils::Result<void> save_sync_key(const db::Handle& db, std::string_view key);

}  // namespace service::server_service
