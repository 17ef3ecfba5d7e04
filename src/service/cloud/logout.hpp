#pragma once
// Logout is local: every row of the user's data goes in one transaction together with the new
// default settings row, so a failure leaves everything as it was; then every terminal closes.
#include "service/config/config_service.hpp"
#include "service/db/handle.hpp"
#include "tty/shell_manager/manager.hpp"
#include "utils/error.hpp"

namespace service::server_service {

utils::Result<void> logout(const db::Handle& db, ConfigService& config, tty::ShellManager& shells);

}  // namespace service::server_service
