#pragma once
// The cloud account commands: sign-in, account changes, AI help, the release list, the
// synchronisation key and logout; and the synchronisation of the user's data: server_exportData
// {dir}, server_importData {path}, server_pushData {token} (the version sent),
// server_updateData {token} (the version merged, or null) and server_autoSyncOnStartup {token?,
// forceExport}.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/cloud/server_service.hpp"
#include "service/sync/sync_data_service.hpp"

namespace plugin::server_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::server_service::ServerService> service);
void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SyncDataService> service);

}  // namespace plugin::server_plugin
