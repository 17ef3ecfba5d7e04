#pragma once
// One installation of Norvik inside the test process: its own home with a migrated local.db, its
// settings service and synchronisation service, a clock the test sets, and a recorder of the
// events it sends. Two of them (A and B) make a synchronisation between two machines.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/http/http_driver.hpp"
#include "service/config/config_service.hpp"
#include "service/cloud/cloud_config.hpp"
#include "service/sync/sync_data_service.hpp"
#include "support/migrated_db.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"

namespace sync_test {

using Json = nlohmann::ordered_json;

class SettableClock final : public utils::time::Clock {
 public:
  utils::DateTime now() const override { return utils::DateTime::from_unix_seconds(seconds_.load()); }
  void set(std::int64_t unix_seconds) { seconds_.store(unix_seconds); }
  void advance(std::int64_t seconds) { seconds_.fetch_add(seconds); }

 private:
  std::atomic<std::int64_t> seconds_{1'717'320'600};  // 2024-06-02T09:30:00Z
};

struct Event {
  std::string name;
  Json payload;
};

class Installation {
 public:
  explicit Installation(service::server_service::CloudConfig cloud = {});
  ~Installation();

  // The asynchronous operations, waited for.
  utils::Result<void> run_sync(std::optional<std::string> token, bool force_export);
  utils::Result<std::string> push(std::string token);
  utils::Result<std::optional<std::string>> pull(std::string token);
  utils::Result<void> webdav_export();
  utils::Result<void> webdav_import();

  service::SyncDataService& sync() { return *sync_; }
  service::ConfigService& config() { return *config_; }
  utils::sqlite::Database& database() { return *database_; }
  SettableClock& clock() { return clock_; }
  const std::filesystem::path& home() const { return files_->directory(); }
  const std::filesystem::path& db_file() const { return files_->file(); }

  // Stores the key the way the account commands do (encrypted under the account-data key).
  void set_sync_key(const std::string& key);
  // Creates the base_setup row (the settings page's save) with a local folder.
  void set_local_path(const std::optional<std::string>& path);
  void set_sync_settings(const Json& settings);
  // Stores the WebDAV fields the settings page writes (absent: the column cleared).
  void set_webdav(const service::config::BaseSetupDto& dto);

  void exec(const std::string& sql);
  // Every row of a query as "a|b|c" texts (NULL as "∅").
  std::vector<std::string> rows(const std::string& sql);
  std::optional<std::string> scalar(const std::string& sql);
  // The whole database as sqlite3 prints it.
  std::string dump();

  std::vector<Event> events() const;
  void clear_events();

  // Runs from inside the sync key's read (in the middle of an export), when set.
  std::function<void()> during_key_read;
  // The key the reader answers whatever base_setup holds, when set.
  std::optional<std::string> fixed_key;

 private:
  // Completions run on the driver's own thread; every test waits for them.
  core::http::HttpDriver driver_{[](std::function<void()> work) { work(); }};
  std::optional<test_support::MigratedDb> files_;
  std::unique_ptr<utils::sqlite::Database> database_;
  boost::asio::io_context stamps_;
  std::ostringstream err_;
  std::ostringstream out_;
  SettableClock clock_;
  std::shared_ptr<service::ConfigService> config_;
  std::shared_ptr<service::SyncDataService> sync_;
  mutable std::mutex events_mutex_;
  std::vector<Event> events_;
};

// ---- rows ----

// Inserts a group, a session node (with its SSH row unless `kind` says otherwise) and so on, with
// the change times given as Unix seconds (none: NULL).
void add_group(Installation& at, const std::string& id, const std::string& name, int type,
               std::optional<std::int64_t> updated = 1'700'000'000);
void add_ssh_session(Installation& at, const std::string& id, const std::string& group_id, const std::string& name,
                     std::optional<bool> temp = std::nullopt, std::optional<std::int64_t> updated = 1'700'000'000);
void add_forward(Installation& at, const std::string& id, const std::string& session_id);
void add_tombstone(Installation& at, const std::string& type, const std::string& id, std::int64_t deleted_at);

// A directory of its own that goes with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace sync_test
