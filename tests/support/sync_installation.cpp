/*
 * Builds real services over a temporary migrated database and gives tests blocking calls, direct
 * SQL and row builders. The constructor opens the database, then creates the settings service,
 * then the synchronisation service, which receives callbacks into this object. An operation starts
 * asynchronously while the calling thread waits on a future for its result; events are gathered
 * under a mutex meanwhile. Errors in preparing data are thrown, whereas the results of
 * synchronisation go back to the test to examine. The row builders use fixed creation times, so
 * two databases filled alike can be compared.
 */
#include "support/sync_installation.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "build_settings.hpp"
#include "entity/entities/deletion_log.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entity.hpp"
#include "service/config/default_config.hpp"
#include "service/db/handle.hpp"
#include "service/cloud/sync_key.hpp"
#include "utils/aes_utils.hpp"
#include "utils/json/json.hpp"

namespace sync_test {

namespace models = entity::entities;

namespace {

// A failed insert becomes an exception, so a test stops at its broken setup instead of failing
// later on a missing row.
template <class M>
void insert(Installation& at, M record) {
  auto done = entity::insert_plain(at.database(), entity::EditableForm<M>::from_record(std::move(record)));
  if (!done) throw std::runtime_error(done.error().message);
}

// An absent value stays absent and is not turned into time zero; the row builders rely on this to
// leave updated_at unset.
std::optional<utils::DateTime> at_seconds(std::optional<std::int64_t> seconds) {
  if (!seconds) return std::nullopt;
  return utils::DateTime::from_unix_seconds(*seconds);
}

}  // namespace

Installation::Installation(service::server_service::CloudConfig cloud) {
  files_.emplace(test_support::MigratedDb::create());
  database_ = std::make_unique<utils::sqlite::Database>(files_->take_connection());
  service::db::Handle handle(*database_);
  config_ = service::ConfigService::create(handle, std::string(service::config::default_config_text()),
                                           stamps_.get_executor(), err_, out_);
  // The defaults are loaded before the synchronisation service is built on the same config_. A
  // throw here skips the destructor body, but the members already built are still destroyed.
  if (auto loaded = config_->load_default_config(); !loaded) throw std::runtime_error(loaded.error().message);
  // Both hooks are looked up at each read, so a test may set them after construction.
  // during_key_read runs first, so whatever it changes in the database is in place before the
  // stored key is read. A fixed_key hides the stored one.
  auto read_key = [this, handle]() -> utils::Result<std::optional<std::string>> {
    if (during_key_read) during_key_read();
    if (fixed_key) return std::optional<std::string>(*fixed_key);
    return service::server_service::read_sync_key(handle);
  };
  auto events = std::make_shared<const tty::EventEmitter>(
      [this](const std::string& name, Json payload, const tty::EventConsumed& consumed) {
        {
          // The lock ends with the inner block, before consumed runs. A continuation that calls
          // events() or clear_events() would otherwise deadlock on this non-recursive mutex.
          std::lock_guard lock(events_mutex_);
          events_.push_back({name, std::move(payload)});
        }
        // An empty std::function throws when called, hence the test.
        if (consumed) consumed();
      });
  sync_ =
      std::make_shared<service::SyncDataService>(handle, config_, read_key, events, clock_, driver_, std::move(cloud),
                                                 build_settings::kWebdavDefaultEndpoint);
}

// The driver stops first so that its thread runs no completion against services being torn down.
// Then the users go before what they use: sync_, config_, database_, and files_ after this body.
// Implicit destruction alone would take events_ and its mutex first and driver_ last, because
// members go in reverse order of declaration.
Installation::~Installation() {
  driver_.stop();
  sync_.reset();
  config_.reset();
  database_.reset();
}

namespace {
// Turns a callback operation into a blocking one. The promise is shared because a std::promise
// cannot be copied, while a callback kept in a std::function must be; sharing also keeps it alive
// until set_value has returned. start must lead to exactly one callback: a second set_value
// throws, and without one get() waits forever. Do not call this on the driver's own thread, which
// has to deliver the completion.
template <class T, class Start>
utils::Result<T> waited(Start start) {
  auto promise = std::make_shared<std::promise<utils::Result<T>>>();
  auto future = promise->get_future();
  start([promise](utils::Result<T> result) { promise->set_value(std::move(result)); });
  return future.get();
}
}  // namespace

// The lambda may capture by reference because waited does not return before the operation has
// finished.
utils::Result<void> Installation::run_sync(std::optional<std::string> token, bool force_export) {
  return waited<void>([&](auto done) { sync_->run_sync(std::move(token), force_export, std::move(done)); });
}

utils::Result<std::string> Installation::push(std::string token) {
  return waited<std::string>([&](auto done) { sync_->push_sync_data(std::move(token), std::move(done)); });
}

utils::Result<std::optional<std::string>> Installation::pull(std::string token) {
  return waited<std::optional<std::string>>(
      [&](auto done) { sync_->pull_sync_data(std::move(token), std::move(done)); });
}

utils::Result<void> Installation::webdav_export() {
  return waited<void>([&](auto done) { sync_->webdav_export(std::move(done)); });
}

utils::Result<void> Installation::webdav_import() {
  return waited<void>([&](auto done) { sync_->webdav_import(std::move(done)); });
}

void Installation::set_webdav(const service::config::BaseSetupDto& dto) {
  if (auto saved = config_->upd_base_setup(dto); !saved) throw std::runtime_error(saved.error().message);
}

// Has no effect on what the service reads while fixed_key is set.
void Installation::set_sync_key(const std::string& key) {
  if (auto saved = service::server_service::save_sync_key(service::db::Handle(*database_), key); !saved)
    throw std::runtime_error(saved.error().message);
}

// With no base_setup row, the settings service creates one holding just the path. With a row
// present, a direct UPDATE changes this one column, so WebDAV fields stored earlier survive.
void Installation::set_local_path(const std::optional<std::string>& path) {
  auto existing = scalar("SELECT count(*) FROM base_setup");
  if (existing == "0") {
    service::config::BaseSetupDto dto;
    dto.local_sync_path = path;
    if (auto saved = config_->upd_base_setup(dto); !saved) throw std::runtime_error(saved.error().message);
    return;
  }
  // An absent path leaves an existing row as it is; it does not clear the stored folder.
  if (!path) return;
  auto lease = database_->acquire();
  if (!lease) throw std::runtime_error(lease.error().message);
  auto statement = lease->connection().prepare("UPDATE base_setup SET local_sync_path = ?");
  if (!statement) throw std::runtime_error(statement.error().message);
  if (auto bound = statement->bind_text(1, *path); !bound) throw std::runtime_error(bound.error().message);
  if (auto ran = statement->run(); !ran) throw std::runtime_error(ran.error().message);
}

void Installation::set_sync_settings(const Json& settings) {
  if (auto saved = config_->upd_sync_settings(settings); !saved) throw std::runtime_error(saved.error().message);
}

void Installation::exec(const std::string& sql) {
  auto lease = database_->acquire();
  if (!lease) throw std::runtime_error(lease.error().message);
  if (auto done = lease->connection().exec_script(sql); !done) throw std::runtime_error(done.error().message);
}

// The row (1, NULL, 'x') becomes "1|∅|x". An empty text stays empty between the bars, so it can be
// told from NULL.
std::vector<std::string> Installation::rows(const std::string& sql) {
  auto lease = database_->acquire();
  if (!lease) throw std::runtime_error(lease.error().message);
  auto statement = lease->connection().prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().message);
  std::vector<std::string> out;
  const int columns = sqlite3_column_count(statement->handle());
  for (;;) {
    // A step has three outcomes: an error, a row, or a false value at the end of the result.
    auto row = statement->step();
    if (!row) throw std::runtime_error(row.error().message);
    if (!*row) break;
    std::string line;
    for (int i = 0; i < columns; ++i) {
      if (i > 0) line += "|";
      // The pointer belongs to the statement and lasts until the next step at most, so the text is
      // copied into line at once.
      const unsigned char* text = sqlite3_column_text(statement->handle(), i);
      line += text ? reinterpret_cast<const char*>(text) : "∅";
    }
    out.push_back(line);
  }
  return out;
}

// No row and a lone NULL both give nullopt. A query with several columns gives its first row
// joined with bars.
std::optional<std::string> Installation::scalar(const std::string& sql) {
  auto found = rows(sql);
  if (found.empty() || found.front() == "∅") return std::nullopt;
  return found.front();
}

std::string Installation::dump() {
  // A separate sqlite3 process opens the file, so it sees committed data but not a transaction
  // still open here. The quotes keep a path with spaces in one piece.
  const std::string command = "sqlite3 '" + db_file().string() + "' .dump";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("sqlite3 did not start");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // popen succeeds even when the shell cannot find sqlite3; that failure shows up here as a
  // non-zero exit status.
  if (::pclose(pipe) != 0) throw std::runtime_error("sqlite3 .dump failed");
  return out;
}

// Returns a copy, so the caller can walk through it while new events are being recorded.
std::vector<Event> Installation::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

void Installation::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

void add_group(Installation& at, const std::string& id, const std::string& name, int type,
               std::optional<std::int64_t> updated) {
  models::group::Model group;
  group.id = id;
  group.name = name;
  group.type = static_cast<std::int16_t>(type);
  group.created_at = utils::DateTime::from_unix_seconds(1'600'000'000);
  group.updated_at = at_seconds(updated);
  insert(at, std::move(group));
}

// Writes two rows with the same change time, linked by session_id: for the id "s1" the node is
// "s1" and its SSH row is "ssh-s1".
void add_ssh_session(Installation& at, const std::string& id, const std::string& group_id, const std::string& name,
                     std::optional<bool> temp, std::optional<std::int64_t> updated) {
  models::session::Model node;
  node.id = id;
  node.group_id = group_id;
  node.session_name = name;
  node.type = 1;
  node.temp = temp;
  node.created_at = utils::DateTime::from_unix_seconds(1'600'000'000);
  node.updated_at = at_seconds(updated);
  insert(at, std::move(node));
  models::ssh_session::Model ssh;
  ssh.id = "ssh-" + id;
  ssh.session_id = id;
  ssh.ip = "10.0.0.1";
  ssh.port = 22;
  ssh.tty_type = "xterm-256color";
  ssh.username = "root";
  ssh.pwd = "stored-as-is";
  ssh.created_at = utils::DateTime::from_unix_seconds(1'600'000'000);
  ssh.updated_at = at_seconds(updated);
  insert(at, std::move(ssh));
}

void add_forward(Installation& at, const std::string& id, const std::string& session_id) {
  models::port_forwarding::Model forward;
  forward.id = id;
  forward.session_id = session_id;
  forward.forward_type = 1;
  forward.port = 8080;
  forward.created_at = utils::DateTime::from_unix_seconds(1'600'000'000);
  forward.updated_at = utils::DateTime::from_unix_seconds(1'700'000'000);
  insert(at, std::move(forward));
}

void add_tombstone(Installation& at, const std::string& type, const std::string& id, std::int64_t deleted_at) {
  models::deletion_log::Model entry;
  // The log id is derived from type and id, so "group" and "g1" give "log-group-g1", and repeating
  // the pair repeats the id.
  entry.id = "log-" + type + "-" + id;
  entry.entity_type = type;
  entry.entity_id = id;
  entry.deleted_at = utils::DateTime::from_unix_seconds(deleted_at);
  insert(at, std::move(entry));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvik-sync-XXXXXX").string();
  // mkdtemp replaces the X characters inside the buffer, so pattern holds the real name only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  // Subfolders are listed but not entered.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sync_test
