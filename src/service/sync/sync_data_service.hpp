#pragma once
// Synchronisation of the user's data through snapshots: export to and import from a local folder,
// a WebDAV folder and the cloud account, and the driver that runs one automatic synchronisation with the target the settings choose.
//
// Every export builds the snapshot in one read transaction, reads the key, seals and writes.
// Every import reads, decodes and opens the snapshot outside any transaction, then takes the
// settings row's lock, merges, completes the settings row and stores the snapshot's version in one
// transaction, and tells the pages to reload ("update-data") only after the commit: a failure
// anywhere leaves the database exactly as it was.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_driver.hpp"
#include "service/config/config_service.hpp"
#include "service/db/handle.hpp"
#include "service/cloud/cloud_config.hpp"
#include "service/sync/snapshot.hpp"
#include "tty/shell_manager/event_sink.hpp"
#include "utils/error.hpp"
#include "utils/time/datetime.hpp"

namespace service {

inline constexpr std::string_view kSyncDataTarget = "Norvik::service::sync_data_service";
inline constexpr std::string_view kNoSyncKey = "请设置密钥";
inline constexpr std::string_view kEmptySnapshot = "数据为空";
inline constexpr std::string_view kEmptyOsSnapshot = "操作系统特定数据为空";
inline constexpr std::string_view kNoSyncSetup = "请先配置同步设置";
inline constexpr std::string_view kNoLocalSyncPath = "请设置本地同步路径";
inline constexpr std::string_view kNotSignedIn = "请先登录";
inline constexpr std::string_view kNoWebdavUser = "请设置webdav用户";
inline constexpr std::string_view kNoWebdavPassword = "请设置webdav密码";

class SyncDataService : public std::enable_shared_from_this<SyncDataService> {
 public:
  // The user's sync key in clear, none when no key is stored, or the database's failure.
  using SyncKeyReader = std::function<utils::Result<std::optional<std::string>>()>;
  template <class T>
  using Done = std::function<void(utils::Result<T>)>;

  // Cloud requests go through `driver` (push and pull share its connections) to `cloud`'s address
  // with its limits; WebDAV requests go through it too, to the stored endpoint or, when none is
  // stored, to `webdav_default_endpoint`.
  SyncDataService(db::Handle db, std::shared_ptr<ConfigService> config, SyncKeyReader read_sync_key,
                  std::shared_ptr<const tty::EventEmitter> events, const utils::time::Clock& clock,
                  core::http::HttpDriver& driver, server_service::CloudConfig cloud,
                  std::string webdav_default_endpoint);

  // Writes one snapshot file "Norvik-windows-<local time>.json" into the folder (not created).
  // The file appears whole or not at all.
  utils::Result<void> export_sync_file(const std::string& dir) const;
  // Imports the snapshot file at `path`; with `os_specific_path`, the hotkeys come from that file's
  // settings when both carry settings.
  utils::Result<void> import_sync_file(const std::string& path,
                                       const std::optional<std::string>& os_specific_path) const;

  // Sends the current snapshot to the cloud under the account token; gives the envelope's version.
  // Any 2xx reply is success; its body is not read.
  void push_sync_data(std::string token, Done<std::string> done) const;
  // Fetches the account's snapshot and merges it; gives its version, or none when the cloud holds
  // none (nothing is then written or sent).
  void pull_sync_data(std::string token, Done<std::optional<std::string>> done) const;

  // Uploads one snapshot file "Norvik-windows-<local time>.json" into the WebDAV folder (not
  // created); any 2xx reply is success.
  void webdav_export(Done<void> done) const;
  // Lists the WebDAV folder and merges its newest snapshot, with the hotkeys of the newest one this
  // system wrote. A folder without snapshots is success with nothing written.
  void webdav_import(Done<void> done) const;

  // One automatic synchronisation: import from the chosen target, then export when data changed
  // since the last export or when forced. Reports "sync-data" along the way. `done` runs once, on
  // the thread that finished the last step.
  void run_sync(std::optional<std::string> token, bool force_export, Done<void> done) const;

 private:
  enum class Target { cloud, local, webdav };

  utils::Result<sync::TemData> seal_current() const;
  utils::Result<std::string> sync_key() const;
  // The private part under the key, after the plain part was read ("数据为空" without it).
  utils::Result<sync::Snapshot> open_private(const sync::TemData& envelope, sync::SyncData plain) const;
  // The envelope's two parts, checked and opened in the imports' order.
  utils::Result<sync::Snapshot> open_envelope(const sync::TemData& envelope) const;
  // The frame every import shares, from an opened snapshot on.
  utils::Result<void> merge_into_database(sync::Snapshot snapshot, const std::string& version,
                                          bool version_must_save) const;
  core::http::HttpRequest cloud_request(std::string path, std::string token) const;
  void import_step(Target target, const std::optional<std::string>& token, Done<void> done) const;
  void export_step(Target target, const std::optional<std::string>& token, bool force, Done<void> done) const;
  utils::Result<void> import_newest_local_snapshot() const;
  void emit_sync_data(std::string_view type, std::string message) const;

  db::Handle db_;
  std::shared_ptr<ConfigService> config_;
  SyncKeyReader read_sync_key_;
  std::shared_ptr<const tty::EventEmitter> events_;
  const utils::time::Clock& clock_;
  core::http::HttpDriver& driver_;
  server_service::CloudConfig cloud_;
  std::string webdav_default_endpoint_;
};

}  // namespace service
