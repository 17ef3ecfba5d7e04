#include "plugin/sync/sync_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/cloud/cloud_answer.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::sync_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SyncDataService> service) {
  using namespace arg;
  using cloud_answer::answer_done;
  using cloud_answer::answer_to;
  using session_support::logged;
  dispatcher.add(task("server_exportData", params(text("dir")),
                      [service](const std::string& dir) { return logged(service->export_sync_file(dir)); }));
  dispatcher.add(task("server_importData", params(text("path")), [service](const std::string& path) {
    return logged(service->import_sync_file(path, std::nullopt));
  }));
  dispatcher.add(task("server_pushData", params(text("token")), [service](Responder r, std::string token) {
    service->push_sync_data(std::move(token), [done = answer_to(std::move(r))](utils::Result<std::string> version) {
      if (!version) return done(std::unexpected(std::move(version.error())));
      done(Json(std::move(*version)));
    });
  }));
  dispatcher.add(task("server_updateData", params(text("token")), [service](Responder r, std::string token) {
    service->pull_sync_data(std::move(token),
                            [done = answer_to(std::move(r))](utils::Result<std::optional<std::string>> version) {
                              if (!version) return done(std::unexpected(std::move(version.error())));
                              done(*version ? Json(std::move(**version)) : Json());
                            });
  }));
  dispatcher.add(task("server_webdav_exportData", [service](Responder r) {
    service->webdav_export(answer_done(std::move(r)));
  }));
  dispatcher.add(task("server_webdav_importData", [service](Responder r) {
    service->webdav_import(answer_done(std::move(r)));
  }));
  dispatcher.add(task("server_autoSyncOnStartup", params(optional_text("token"), boolean("forceExport")),
                      [service](Responder r, std::optional<std::string> token, bool force_export) {
                        service->run_sync(std::move(token), force_export, answer_done(std::move(r)));
                      }));
}

}  // namespace plugin::sync_plugin
