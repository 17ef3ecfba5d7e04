#pragma once
// The synchronisation of the user's data: server_exportData {dir}, server_importData {path},
// server_pushData {token} (the version sent), server_updateData {token} (the version merged, or
// null), server_webdav_exportData, server_webdav_importData and server_autoSyncOnStartup {token?,
// forceExport}. The names keep the server_ prefix the UI calls them by.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/sync/sync_data_service.hpp"

namespace plugin::sync_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SyncDataService> service);

}  // namespace plugin::sync_plugin
