#pragma once
// The command catalogue behind completion: start-up asks the cloud for what changed since the
// version kept in `app_data.json` and writes it into `cmd`, in one transaction, before the window
// appears. The catalogue is the only writer of `cmd`, and writes it silently (it does not travel).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_driver.hpp"
#include "module/dto/cloud.hpp"
#include "service/db/handle.hpp"
#include "service/cloud/cloud_config.hpp"
#include "service/store/store.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service::server_service {

inline constexpr std::string_view kNoAppHandle = "No app handle";
inline constexpr std::string_view kCatalogueNoData = "catalogue reply has no data";
inline constexpr std::string_view kCmdVersionKey = "cmd_version";

using StoreOpener = std::function<utils::Result<std::shared_ptr<store::Store>>()>;

/// The process's `app_data.json`, once the application handle is set ("No app handle" before).
utils::Result<std::shared_ptr<store::Store>> open_app_data_store();

/// The stored version; "V0" when the key is absent or not a text.
std::string get_cmd_version(const store::Store& store);
/// Sets the version; the store's autosave writes it.
void set_cmd_version(store::Store& store, const std::string& version);

/// The four statements one refresh runs for every entry, prepared once.
class CatalogueWriter {
 public:
  static utils::Result<CatalogueWriter> prepare(utils::sqlite::Transaction& tx);
  /// Writes `entry` (replacing its stored row) and then its sub-commands, depth first.
  utils::Result<void> store_catalogue_entry(const module::cloud::CommandData& entry,
                                            const std::optional<std::string>& parent_path);

 private:
  utils::sqlite::Statement find_, delete_id_, delete_children_, delete_same_, insert_;
};

class CommandCatalogue {
 public:
  CommandCatalogue(db::Handle db, CloudConfig cloud, core::http::HttpDriver& driver,
                   StoreOpener open_store = open_app_data_store);

  /// Makes sure "cmd_version" exists: "V0", saved at once, when it does not.
  utils::Result<void> cmd_version_check() const;
  /// The refresh. Blocks the calling thread until the request and the writes are done (start-up
  /// runs it on a pool thread; the request's own limit bounds the wait).
  utils::Result<void> refresh_command_catalogue() const;

 private:
  utils::Result<void> write_catalogue(const module::cloud::CommandResponse& reply, store::Store& store) const;

  db::Handle db_;
  CloudConfig cloud_;
  core::http::HttpDriver& driver_;
  StoreOpener open_store_;
};

}  // namespace service::server_service
