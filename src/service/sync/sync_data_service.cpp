/*
 * Moves snapshots between the database and three targets: a local folder, a WebDAV folder and the
 * cloud. Exports start in seal_current, which reads the rows and seals them into an envelope;
 * imports decode an envelope, open it with the sync key and end in merge_into_database. run_sync
 * chains one import and one export for the target the settings name, and the export follows only a
 * successful import. The local steps finish before they return, while cloud and WebDAV steps
 * continue in callbacks of the shared HTTP driver, so work that needs the service later holds a
 * shared pointer to it.
 */
#include "service/sync/sync_data_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "entity/entities/base_setup.hpp"
#include "entity/entity.hpp"
#include "service/cloud/cloud_request.hpp"
#include "service/sync/sync_snapshot.hpp"
#include "service/sync/snapshot_names.hpp"
#include "service/sync/sync_http.hpp"
#include "service/sync/webdav_client.hpp"
#include "service/system/utils_service.hpp"
#include "utils/http_text.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace service {
namespace {

using BaseSetup = entity::entities::base_setup::Model;
using Json = nlohmann::ordered_json;

// Takes the code as a value because errno can change with the next system call.
utils::Error system_error(int code) { return utils::Error(std::system_category().message(code)); }

// Writes `content` as `path` in `dir` all at once: a temporary file in the same folder under a name
// no snapshot can have, written, flushed to disk and renamed. It keeps the 0600 of its creation: a
// snapshot holds every saved session's secrets. A partial file would
// be newer than every good one and break every later import; on any failure the temporary file
// goes and the system's text comes back.
utils::Result<void> write_file_atomically(const std::string& dir, const std::string& path, std::string_view content) {
  // `dir` must be empty or end in "/", as folder_prefix gives it. The file sits beside its target
  // because a rename is atomic only within one filesystem; mkostemp fills in the X's in place, so
  // the string then holds the real name.
  std::string temporary = dir + ".norvik-export-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  // Nothing was created yet, so there is nothing to remove. A missing folder ends here.
  if (fd < 0) return std::unexpected(system_error(errno));
  // Callers pass errno as an argument, so it is read before close and unlink can overwrite it.
  auto fail_with = [&](int code) -> utils::Result<void> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(code));
  };
  // One write may take fewer bytes than asked, so the loop goes on from what was accepted. A call
  // interrupted by a signal is repeated.
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not stand for content
  // that never reached the disk.
  if (::fsync(fd) != 0) return fail_with(errno);
  // The descriptor counts as released even when close fails, so fail_with, which would close it
  // again, is not used from here on.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(code));
  }
  // Replaces a file that already has this name, such as one from an export within the same second.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(code));
  }
  return {};
}

// The folder as given plus "/" unless it is empty (the working directory) or ends in "/". "\" is
// an ordinary name character here.
std::string folder_prefix(const std::string& dir) {
  // "/data" becomes "/data/", while an empty folder stays empty: adding the slash there would
  // point at the filesystem root instead of the working directory.
  if (dir.empty() || dir.ends_with('/')) return dir;
  return dir + "/";
}

// A snapshot holds sessions, settings and keys: a few MiB for the largest store seen. A file past
// this bound is not one, and is refused before it is read into memory.
constexpr std::uint64_t kSnapshotFileLimit = std::uint64_t{256} << 20;
constexpr std::string_view kSnapshotTooLargeText = "the snapshot file is larger than the limit of 256 MiB";

utils::Result<std::string> read_snapshot_file(const std::string& path) {
  auto text = read_utf8_file(path, kSnapshotFileLimit);
  // The size failure is recognised by its message and given a text that names the snapshot limit.
  // Other read failures pass through unchanged.
  if (!text && text.error().message == kFileTooLargeText) return utils::fail(std::string(kSnapshotTooLargeText));
  return text;
}

// The caller chooses the text for an absent plain part, so a failure can tell the main file from
// the one read for its hotkeys.
utils::Result<sync::SyncData> plain_part_of(const sync::TemData& envelope, std::string_view when_absent) {
  if (!envelope.base_data) return utils::fail(std::string(when_absent));
  return sync::read_plain(*envelope.base_data);
}

// Key chords differ between systems: they come from the newest snapshot of this system.
void adopt_hotkeys(sync::SyncData& plain, const sync::SyncData& own) {
  // Replaces the hotkeys as a whole and touches no other setting. When either side has no config,
  // `plain` stays as it is.
  if (plain.config && own.config) plain.config->hotkeys = own.config->hotkeys;
}

// Where and as whom the WebDAV target is reached. Only a missing value counts as unset: an empty
// endpoint, user or password is used as stored.
struct WebDavTarget {
  std::string endpoint;
  std::string user;
  std::string password;
  std::string folder;
};

// Checks the user before the password, so with both missing the user is reported. Unlike the other
// values, an empty folder also falls back to the default.
utils::Result<WebDavTarget> webdav_target(const BaseSetup& row, std::string_view default_endpoint,
                                          std::string_view default_folder) {
  WebDavTarget target;
  target.endpoint = row.webdav_endpoint.value_or(std::string(default_endpoint));
  if (!row.webdav_username) return utils::fail(std::string(kNoWebdavUser));
  target.user = *row.webdav_username;
  if (!row.webdav_password) return utils::fail(std::string(kNoWebdavPassword));
  target.password = *row.webdav_password;
  target.folder = row.webdav_path && !row.webdav_path->empty() ? *row.webdav_path : std::string(default_folder);
  return target;
}

}  // namespace

// The clock and the driver are kept as references and must outlive the service, including the time
// it is kept alive by a running request. `events` may be null; nothing is then emitted.
SyncDataService::SyncDataService(db::Handle db, std::shared_ptr<ConfigService> config, SyncKeyReader read_sync_key,
                                 std::shared_ptr<const tty::EventEmitter> events, const utils::time::Clock& clock,
                                 core::http::HttpDriver& driver, server_service::CloudConfig cloud,
                                 std::string webdav_default_endpoint)
    : db_(db),
      config_(std::move(config)),
      read_sync_key_(std::move(read_sync_key)),
      events_(std::move(events)),
      clock_(clock),
      driver_(driver),
      cloud_(std::move(cloud)),
      webdav_default_endpoint_(std::move(webdav_default_endpoint)) {}

// Keeps two failures apart: the reader's own error is passed on, while a successful read without a
// key becomes the request to set one.
utils::Result<std::string> SyncDataService::sync_key() const {
  auto key = read_sync_key_();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return utils::fail(std::string(kNoSyncKey));
  return std::move(**key);
}

utils::Result<sync::TemData> SyncDataService::seal_current() const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  // The lambda bounds the transaction's life: it ends before the key is read and the sealing
  // starts, so neither runs with it open.
  utils::Result<sync::Snapshot> snapshot = [&]() -> utils::Result<sync::Snapshot> {
    // One read transaction: every row of the snapshot from the same moment.
    auto transaction = (*db)->begin();
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    return server_service::build_sync_snapshot(*transaction);
  }();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto key = sync_key();
  if (!key) return std::unexpected(std::move(key.error()));
  sync::TemData envelope;
  // seal reports failure by throwing; it is caught here so that callers see one kind of error, the
  // Result.
  try {
    envelope = sync::seal(*snapshot, *key, utils::time::format_local_datetime(clock_.now()));
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
  utils::log::debug(kSyncDataTarget, "encryptionData [{}]", *envelope.ciphertext);
  return envelope;
}

utils::Result<void> SyncDataService::export_sync_file(const std::string& dir) const {
  auto envelope = seal_current();
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  const std::string prefix = folder_prefix(dir);
  // The clock is read again after sealing, so the time in the name can be slightly later than the
  // one inside the envelope.
  const std::string path = prefix + sync::snapshot_file_name(clock_.now());
  return write_file_atomically(prefix, path, sync::envelope_text(*envelope));
}

utils::Result<void> SyncDataService::import_sync_file(const std::string& path,
                                                      const std::optional<std::string>& os_specific_path) const {
  auto text = read_snapshot_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto envelope = sync::read_envelope(*text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto plain = plain_part_of(*envelope, kEmptySnapshot);
  if (!plain) return std::unexpected(std::move(plain.error()));

  // Only the plain part of the second file is used; its ciphertext is neither required nor opened.
  // A failure to read or decode it still fails the whole import, before the key is asked for.
  if (os_specific_path) {
    auto os_text = read_snapshot_file(*os_specific_path);
    if (!os_text) return std::unexpected(std::move(os_text.error()));
    auto os_envelope = sync::read_envelope(*os_text);
    if (!os_envelope) return std::unexpected(std::move(os_envelope.error()));
    auto os_plain = plain_part_of(*os_envelope, kEmptyOsSnapshot);
    if (!os_plain) return std::unexpected(std::move(os_plain.error()));
    adopt_hotkeys(*plain, *os_plain);
  }

  auto snapshot = open_private(*envelope, std::move(*plain));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // The version stored is the main file's. With false, failing to save it does not undo the merge.
  return merge_into_database(std::move(*snapshot), envelope->version, false);
}

utils::Result<sync::Snapshot> SyncDataService::open_private(const sync::TemData& envelope, sync::SyncData plain) const {
  // An envelope without ciphertext gives the same text as one without its plain part, and the key
  // is not read for it.
  if (!envelope.ciphertext) return utils::fail(std::string(kEmptySnapshot));
  auto key = sync_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto secret = sync::open_secret(*key, *envelope.ciphertext);
  if (!secret) return std::unexpected(std::move(secret.error()));
  return sync::Snapshot{std::move(plain), std::move(*secret)};
}

// Used where nothing happens between the two parts. The file and WebDAV imports call the halves
// themselves, because they adopt hotkeys in between.
utils::Result<sync::Snapshot> SyncDataService::open_envelope(const sync::TemData& envelope) const {
  auto plain = plain_part_of(envelope, kEmptySnapshot);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return open_private(envelope, std::move(*plain));
}

// ---- the cloud ----

core::http::HttpRequest SyncDataService::cloud_request(std::string path, std::string token) const {
  core::http::HttpRequest http;
  http.method = "POST";
  // Joined without a separator, so `path` has to bring its own leading slash.
  http.url = cloud_.base_url + path;
  // Exactly as the account gave it: no scheme word, nothing trimmed.
  http.headers.emplace_back("Authentication", std::move(token));
  http.connect_timeout_ms = cloud_.connect_ms;
  // Together with the next line this bounds a stall, not the whole transfer: a large snapshot on a
  // slow link may take long as long as bytes keep coming.
  http.low_speed_bytes = 1;
  http.low_speed_seconds = cloud_.sync_stall_s;
  http.ca_file = cloud_.ca_file;
  http.reuse_connection = true;  // push and pull share their connections
  return http;
}

void SyncDataService::push_sync_data(std::string token, Done<std::string> done) const {
  // Sealed before the token is checked, so a missing key or a database failure is reported ahead
  // of a bad token.
  auto envelope = seal_current();
  if (!envelope) return done(std::unexpected(std::move(envelope.error())));
  utils::log::debug(kSyncDataTarget, "{}", sync::envelope_debug_form(*envelope));
  // A CR or LF would start a header of its own: nothing is sent.
  if (!core::http::is_valid_header_value(token))
    return done(utils::fail(std::string(server_service::kInvalidTokenText)));
  auto http = cloud_request("/user/push", std::move(token));
  http.body = sync::envelope_text(*envelope);
  http.content_type = "application/json";
  // The version is copied into the callback because the envelope is gone by the time the reply
  // comes. The callback does not use the service, so it does not keep it alive.
  driver_.submit(std::move(http), [version = envelope->version, done = std::move(done)](core::http::HttpResult reply) {
    // No reply at all gives the transport's text; a reply with a failing status gets its text from
    // the response.
    if (!reply) return done(utils::fail(reply.error().text));
    if (!sync::is_success(reply->status)) return done(utils::fail(sync::cloud_failure_text(*reply)));
    done(version);
  });
}

void SyncDataService::pull_sync_data(std::string token, Done<std::optional<std::string>> done) const {
  if (!core::http::is_valid_header_value(token))
    return done(utils::fail(std::string(server_service::kInvalidTokenText)));
  auto http = cloud_request("/user/update?osType=" + std::string(sync::kSnapshotOsType), std::move(token));
  // An empty body with no Content-Type, not libcurl's default form type.
  http.body = std::string();
  // Keeps the service alive until the reply is merged. It requires the service to be owned by a
  // shared_ptr.
  auto self = shared_from_this();
  driver_.submit(std::move(http), [self, done = std::move(done)](core::http::HttpResult reply) {
    if (!reply) return done(utils::fail(reply.error().text));
    if (!sync::is_success(reply->status)) return done(utils::fail(sync::cloud_failure_text(*reply)));
    auto response = sync::read_sync_response(*reply);
    if (!response) return done(std::unexpected(std::move(response.error())));
    // `code` is never looked at: the status alone decides.
    if (!response->data) return done(std::optional<std::string>());
    // Opened as received, without the separate hotkey step of the file and WebDAV imports.
    auto snapshot = self->open_envelope(*response->data);
    if (!snapshot) return done(std::unexpected(std::move(snapshot.error())));
    // Here the version has to be stored: if that fails, the merge is rolled back and the pull
    // fails.
    if (auto merged = self->merge_into_database(std::move(*snapshot), response->data->version, true); !merged)
      return done(std::unexpected(std::move(merged.error())));
    done(std::optional<std::string>(response->data->version));
  });
}

// ---- WebDAV ----

void SyncDataService::webdav_export(Done<void> done) const {
  auto envelope = seal_current();
  if (!envelope) return done(std::unexpected(std::move(envelope.error())));
  auto row = config_->read_base_setup();
  if (!row) return done(std::unexpected(std::move(row.error())));
  // A missing settings row is answered with the text for a missing key, as in webdav_import.
  if (!*row) return done(utils::fail(std::string(kNoSyncKey)));
  auto target = webdav_target(**row, webdav_default_endpoint_, "Norvik");
  if (!target) return done(std::unexpected(std::move(target.error())));
  // The client is local and gone once this method returns, so the completion callback captures
  // only `done`.
  const sync::WebDavClient client(driver_, target->endpoint, target->user, target->password);
  const std::string path = target->folder + "/" + sync::snapshot_file_name(clock_.now());
  client.put(path, sync::envelope_text(*envelope), "application/octet-stream",
             [done = std::move(done)](sync::WebDavResult<void> put) {
               if (!put) return done(utils::fail(put.error().text));
               done({});
             });
}

void SyncDataService::webdav_import(Done<void> done) const {
  auto row = config_->read_base_setup();
  if (!row) return done(std::unexpected(std::move(row.error())));
  if (!*row) return done(utils::fail(std::string(kNoSyncKey)));
  auto target = webdav_target(**row, webdav_default_endpoint_, "/Norvik");
  if (!target) return done(std::unexpected(std::move(target.error())));
  // Shared, because the downloads start from callbacks that run after this method has returned.
  auto client = std::make_shared<const sync::WebDavClient>(driver_, target->endpoint, target->user, target->password);
  const std::string folder = target->folder;

  // Downloads one listed snapshot and reads its envelope. The name is sent as one path segment,
  // so a "?", "#" or "/" a server put into it cannot change the request.
  auto download = [client, folder](const std::string& name, Done<sync::TemData> then) {
    std::cout << "Latest file: " << name << "\n" << std::flush;
    // Only the name is encoded here; the folder goes to the client as configured, so its slashes
    // still separate segments.
    client->get(folder + "/" + utils::http::percent_encode(name),
                [then = std::move(then)](sync::WebDavResult<std::string> text) {
                  if (!text) return then(utils::fail(text.error().text));
                  then(sync::read_envelope(*text));
                });
  };

  auto self = shared_from_this();
  // Both downloads finish before anything of either is checked; nothing is written before the merge.
  auto merge = [self, done](sync::TemData newest, std::optional<sync::TemData> own) {
    auto plain = plain_part_of(newest, kEmptySnapshot);
    if (!plain) return done(std::unexpected(std::move(plain.error())));
    if (own) {
      // A snapshot of this system without a plain part fails the import instead of leaving the
      // hotkeys of the newest one in place.
      auto own_plain = plain_part_of(*own, kEmptySnapshot);
      if (!own_plain) return done(std::unexpected(std::move(own_plain.error())));
      adopt_hotkeys(*plain, *own_plain);
    }
    auto snapshot = self->open_private(newest, std::move(*plain));
    if (!snapshot) return done(std::unexpected(std::move(snapshot.error())));
    // The version is the newest snapshot's, not that of the one giving the hotkeys, and it must be
    // saved for the import to succeed.
    done(self->merge_into_database(std::move(*snapshot), newest.version, true));
  };

  client->list(folder, [folder, download, merge, done](sync::WebDavResult<std::vector<sync::DavEntry>> listed) {
    if (!listed) {
      // A refused login reads as a missing folder too: the server answers both with a status.
      if (listed.error().kind == sync::WebDavError::Kind::status ||
          listed.error().text.find("404") != std::string::npos)
        return done(utils::fail("WebDAV 文件夹不存在: " + folder));
      return done(utils::fail("WebDAV 连接错误: " + listed.error().text));
    }
    sync::SnapshotPicker picker;
    for (const auto& entry : *listed) {
      if (entry.collection) continue;  // the folder's own entry among them
      const std::string name = sync::listed_file_name(entry.href);
      // Names that do not parse are passed over, so foreign files in the folder do not fail the
      // import.
      if (auto parsed = sync::parse_listed_snapshot_name(name)) picker.offer(name, *parsed);
    }
    // Success, so that the first synchronisation into an empty folder goes on to its export.
    if (!picker.newest()) return done({});
    // The second name is copied into the callback because the picker dies with this one. The
    // downloads run one after the other, and a failed first one skips the second.
    download(*picker.newest(), [download, merge, done, own = picker.newest_own()](utils::Result<sync::TemData> newest) {
      if (!newest) return done(std::unexpected(std::move(newest.error())));
      if (!own) return merge(std::move(*newest), std::nullopt);
      // Mutable so that the newest envelope, held while the second download runs, can be moved on
      // into the merge.
      download(*own, [merge, done, newest = std::move(*newest)](utils::Result<sync::TemData> mine) mutable {
        if (!mine) return done(std::unexpected(std::move(mine.error())));
        merge(std::move(newest), std::move(*mine));
      });
    });
  });
}

utils::Result<void> SyncDataService::merge_into_database(sync::Snapshot snapshot, const std::string& version,
                                                         bool version_must_save) const {
  // Parsed before any lock: a broken default text fails with nothing held and nothing written.
  auto defaults = config_->parse_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  // The settings row's lock first, then the transaction, as every writer of the row takes them.
  auto held = config_->lock_row();
  // An error returned from this body undoes all its steps together, the merged rows included.
  auto done = db_.in_transaction([&](utils::sqlite::Transaction& transaction) -> utils::Result<void> {
    // A forward may arrive before its session in the same merge; the key is checked at commit.
    if (auto deferred = transaction->exec("PRAGMA defer_foreign_keys = ON"); !deferred) return deferred;
    if (auto merged = server_service::merge_sync_snapshot(transaction, std::move(snapshot)); !merged) return merged;
    // Runs after the merge, so that it completes the row the merge left. `held` is handed over
    // along with the transaction because the row's lock is already taken here.
    if (auto completed = config_->ensure_config_row_in(transaction, *defaults, held); !completed) return completed;
    auto row = entity::Select<BaseSetup>().one(transaction);
    if (!row) return std::unexpected(std::move(row.error()));
    // Without a settings row there is nowhere to keep the version; the merge still commits.
    if (*row) {
      // Carries only the id and the version, so the row's other values are not written back from
      // here.
      auto form = entity::EditableForm<BaseSetup>::new_form();
      form.set(&BaseSetup::id, (*row)->id);
      form.set(&BaseSetup::sync_data_version, std::optional<std::string>(version));
      auto saved = entity::update_plain(transaction, form);
      // When the version is optional, its error is dropped and the merged data is still committed.
      if (!saved && version_must_save) return std::unexpected(std::move(saved.error()));
    }
    return {};
  });
  // Released before the event goes out, so that a listener reaching for the settings row does not
  // meet this lock. A failed merge releases it here too.
  held.unlock();
  if (!done) return done;
  if (events_) (*events_)("update-data", Json(), nullptr);
  return {};
}

// ---- the driver ----

void SyncDataService::emit_sync_data(std::string_view type, std::string message) const {
  // Progress events are optional: without an emitter the synchronisation runs the same, only
  // silently.
  if (!events_) return;
  Json payload = Json::object();
  payload["type"] = std::string(type);
  payload["msg"] = std::move(message);
  (*events_)("sync-data", std::move(payload), nullptr);
}

void SyncDataService::run_sync(std::optional<std::string> token, bool force_export, Done<void> done) const {
  auto settings = config_->get_sync_settings();
  if (!settings) return done(std::unexpected(std::move(settings.error())));
  // Anything but an explicit true ends the run as a success, before any event is sent.
  if (settings->auto_sync_enabled != true) return done({});
  emit_sync_data("success", "数据拉取中");
  if (!settings->sync_type) {
    // Without a closing event the title bar would show this run for ever.
    emit_sync_data("success", "数据拉取结束");
    return done({});
  }

  // 1 selects the local folder, 2 WebDAV, and any other stored value the cloud.
  Target target = Target::cloud;
  if (*settings->sync_type == 1) {
    target = Target::local;
    utils::log::info(kSyncDataTarget, "启动时执行本地同步更新");
  } else if (*settings->sync_type == 2) {
    target = Target::webdav;
    utils::log::info(kSyncDataTarget, "启动时执行WebDAV同步更新");
  } else {
    utils::log::info(kSyncDataTarget, "启动时执行云同步更新");
  }

  auto self = shared_from_this();
  // Both steps end here, so the opening event gets one closing event, either success or error, and
  // it is sent before the caller's `done` runs.
  Done<void> finish = [self, done = std::move(done)](utils::Result<void> outcome) {
    if (outcome) {
      self->emit_sync_data("success", "数据拉取结束");
      return done({});
    }
    utils::log::error(kSyncDataTarget, "同步过程中发生错误: {}", outcome.error().message);
    self->emit_sync_data("err", "同步失败: " + outcome.error().message);
    done(std::move(outcome));
  };
  // Importing first brings the other systems' data in before this one exports. The token is
  // captured by value because the export may start long after run_sync has returned.
  import_step(target, token, [self, target, token, force_export, finish](utils::Result<void> imported) {
    if (!imported) return finish(std::move(imported));
    self->export_step(target, token, force_export, finish);
  });
}

void SyncDataService::import_step(Target target, const std::optional<std::string>& token, Done<void> done) const {
  switch (target) {
    case Target::local:
      // Runs to its end on the calling thread, so `done` is called before this method returns.
      return done(import_newest_local_snapshot());
    case Target::cloud:
      if (!token) return done(utils::fail(std::string(kNotSignedIn)));
      // The version is dropped. A cloud that holds no snapshot counts as success as well, and the
      // export step follows.
      return pull_sync_data(*token, [done = std::move(done)](utils::Result<std::optional<std::string>> pulled) {
        if (!pulled) return done(std::unexpected(std::move(pulled.error())));
        done({});
      });
    case Target::webdav:
      return webdav_import(std::move(done));
  }
}

void SyncDataService::export_step(Target target, const std::optional<std::string>& token, bool force,
                                  Done<void> done) const {
  // Taken before anything is read: a change notified from here on keeps the mark set.
  const std::uint64_t generation = entity::data_change_generation();
  // Read after the import, so it shows the settings row as the merge left it.
  auto row = config_->read_base_setup();
  if (!row) return done(std::unexpected(std::move(row.error())));
  if (!*row) return done(utils::fail(std::string(kNoSyncSetup)));
  // Checked ahead of the change mark, so a local target without a path fails even when there is
  // nothing to export. Missing WebDAV values or a missing token only show once an export is due.
  if (target == Target::local && !(*row)->local_sync_path) return done(utils::fail(std::string(kNoLocalSyncPath)));

  // The presence of the time is the mark; its value is not used here.
  const bool changed = (*row)->last_modified_time.has_value();
  if (!changed && !force) {
    utils::log::info(kSyncDataTarget, "没有更改，无需导出");
    return done({});
  }
  // Points at string literals, so the view stays valid in a callback that runs later. A forced
  // record is used only when nothing had changed: changed and forced together log the ordinary
  // one.
  std::string_view record;
  switch (target) {
    case Target::local:
      record = changed ? "本地同步导出完成" : "本地同步强制导出完成";
      break;
    case Target::cloud:
      record = changed ? "云端导出完成" : "云端强制导出完成";
      break;
    case Target::webdav:
      record = changed ? "webdav导出完成" : "webdav强制导出完成";
      break;
  }
  auto self = shared_from_this();
  // The mark is cleared only after a successful export, so a failed one is tried again by the next
  // run. If clearing fails, the step fails although the snapshot is already written.
  auto after = [self, generation, record, done = std::move(done)](utils::Result<void> exported) {
    if (!exported) return done(std::move(exported));
    auto cleared = self->config_->clear_change_mark_unless_changed(generation);
    if (!cleared) return done(std::unexpected(std::move(cleared.error())));
    utils::log::info(kSyncDataTarget, "{}", record);
    done({});
  };
  if (target == Target::local) return after(export_sync_file(*(*row)->local_sync_path));
  if (target == Target::webdav) return webdav_export(std::move(after));
  // Goes through `after`, which passes an error on without touching the mark.
  if (!token) return after(utils::fail(std::string(kNotSignedIn)));
  push_sync_data(*token, [after = std::move(after)](utils::Result<std::string> pushed) {
    if (!pushed) return after(std::unexpected(std::move(pushed.error())));
    after({});
  });
}

utils::Result<void> SyncDataService::import_newest_local_snapshot() const {
  auto row = config_->read_base_setup();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(std::string(kNoSyncSetup));
  if (!(*row)->local_sync_path) return utils::fail(std::string(kNoLocalSyncPath));
  // Refers into `row`, which therefore has to live until the end of this method.
  const std::string& folder = *(*row)->local_sync_path;

  std::error_code error;
  // The error_code form reports an unreadable folder through `error` instead of throwing. An empty
  // path means the working directory, in line with folder_prefix.
  std::filesystem::directory_iterator entries(
      folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder), error);
  // A folder that cannot be opened counts as nothing to import, so run_sync goes on to the export
  // step.
  if (error) {
    utils::log::warn(kSyncDataTarget, "本地同步目录不存在: {}", folder);
    return {};
  }
  sync::SnapshotPicker picker;
  for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    // An error midway ends the walk without failing the import; the choice is made among the names
    // seen so far.
    if (error) break;
    std::error_code status_error;
    // An entry whose type cannot be read, such as a dangling link, is skipped and does not stop
    // the walk.
    if (!entries->is_regular_file(status_error) || status_error) continue;  // links followed
    const std::string name = entries->path().filename().native();
    // Checked before parsing, because the parser accepts any bytes as the osType and the name
    // later goes into log messages.
    if (!utils::json::is_valid_utf8(name)) continue;
    if (auto parsed = sync::parse_local_snapshot_name(name)) picker.offer(name, *parsed);
  }
  if (!picker.newest()) {
    utils::log::info(kSyncDataTarget, "未找到本地同步文件");
    return {};
  }
  const std::string prefix = folder_prefix(folder);
  const std::string newest = prefix + *picker.newest();
  // May name the same file as `newest`, when this system wrote the latest snapshot; the hotkeys
  // then come from that file itself.
  std::optional<std::string> own;
  if (picker.newest_own()) own = prefix + *picker.newest_own();
  if (auto imported = import_sync_file(newest, own); !imported) return imported;
  utils::log::info(kSyncDataTarget, "本地同步导入完成: {}", newest);
  if (own) utils::log::info(kSyncDataTarget, "使用操作系统特定文件: {}", *own);
  return {};
}

}  // namespace service
