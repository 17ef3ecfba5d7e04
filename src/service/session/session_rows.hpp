#pragma once
// The rows that make up a stored session: its node in "session" and its kind's row (SSH, Telnet,
// Docker host, RDP or local shell), whose session_id is the node's id. Port forwards go with the
// node through their foreign key. Every delete of a session node removes its kind's row here, in
// the caller's transaction, so no kind's row outlives its node.
#include <string>

#include "entity/entity.hpp"
#include "utils/error.hpp"

namespace service::session_rows {

// The kind's row of one session node.
utils::Result<void> delete_kind_rows(entity::Executor executor, const std::string& session_id);

// The kind's rows of every session node in a group.
utils::Result<void> delete_kind_rows_of_group(entity::Executor executor, const std::string& group_id);

}  // namespace service::session_rows
