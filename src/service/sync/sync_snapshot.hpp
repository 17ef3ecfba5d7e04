#pragma once
// Building a snapshot from the database and merging one into it. Both run on the transaction their
// caller holds: the reads of a snapshot share one read transaction, so no session row is paired
// with a detail row from another moment, and everything an import writes is one transaction, so
// a failure anywhere leaves the database as it was.
//
// The merge writes through plain statements, which run no model hook: merging is not a change of
// the user's data that the next export must carry.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/sync/snapshot.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"

namespace service::server_service {

inline constexpr std::string_view kNoSessionToExport = "请先添加Session会话";
inline constexpr std::string_view kConfigNotFound = "Config not found in DB";
inline constexpr std::string_view kServerServiceTarget = "Norvik::service::server_service";

// "type:id" of every local deletion-log row to its deletion time; a key given twice keeps the row
// read later.
using DeletedEntities = std::unordered_map<std::string, utils::DateTime>;

// Everything that travels, read in one transaction; "请先添加Session会话" when no session node
// that is not temporary exists.
utils::Result<sync::Snapshot> build_sync_snapshot(utils::sqlite::Transaction& transaction);

// Merges a snapshot in the caller's transaction: settings, groups, the record tables, then the
// snapshot's deletion log. The first failure ends it; the caller rolls back.
utils::Result<void> merge_sync_snapshot(utils::sqlite::Transaction& transaction, sync::Snapshot snapshot);

// Whether a record of this type and id may be merged: not when the local deletion log holds it,
// unless the record changed strictly after that deletion (a record with no change time never is).
bool should_merge_record(const DeletedEntities& deleted, std::string_view entity_type, std::string_view id,
                         const std::optional<utils::DateTime>& updated_at);

}  // namespace service::server_service
