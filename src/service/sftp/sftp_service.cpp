#include "service/sftp/sftp_service.hpp"

#include "core/ssh/connect.hpp"
#include "service/session/connect_params.hpp"
#include "tty/sftp_manager/file_ops.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "tty/sftp_manager/listing_cache.hpp"
#include "tty/sftp_manager/search.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"
#include "tty/sftp_manager/transfer/relay.hpp"
#include "utils/log.hpp"

namespace service {

namespace sm = tty::sftp_manager;

namespace {

constexpr std::string_view kAppLog = "app";
constexpr std::string_view kPluginTarget = "Norvik::plugin::sftp_plugin";

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::error(kAppLog, "{}", utils::log::one_line(result.error().message));
  return result;
}

std::vector<std::string> favourite_paths(const std::vector<FileFavoriteRecord>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const auto& row : rows) paths.push_back(row.path);
  return paths;
}

}  // namespace

SftpService::SftpService(db::Handle db, std::shared_ptr<sm::SftpManager> manager,
                         std::shared_ptr<ssh::SshRecordSource> records, std::shared_ptr<const tty::EventEmitter> events,
                         std::shared_ptr<system::Opener> opener)
    : db_(db),
      manager_(std::move(manager)),
      records_(std::move(records)),
      events_(std::move(events)),
      opener_(std::move(opener)),
      copies_(sm::EditedCopies::create(manager_)) {}

utils::Result<std::shared_ptr<sm::SftpClient>> SftpService::client(const tty::ChannelToken& token) {
  if (auto found = manager_->get_sftp_client(token)) return found;
  return logged<std::shared_ptr<sm::SftpClient>>(utils::fail(std::string(sm::kNoClientText)));
}

utils::Result<void> SftpService::open(const module::InitSshConnectDto& request, const tty::ChannelToken& token) {
  const std::string text = token.to_string();
  auto connect = [&]() -> utils::Result<void> {
    auto param = ssh::build_connect_params(*records_, request);
    if (!param) return std::unexpected(param.error());
    auto connection = core::ssh::connect_ssh(*param, true);
    if (!connection) return std::unexpected(connection.error());
    auto client = std::make_shared<sm::SftpClient>(std::move(*param), token, request.session_id, std::move(*connection));
    if (events_) client->progress.set(sm::SftpTsEmitter(events_));
    manager_->insert_sftp_client(std::move(client));
    return {};
  };

  auto existing = manager_->get_sftp_client(token);
  if (!existing) {
    utils::log::info(kPluginTarget, "open_sftp {}", text);
    return logged(connect());
  }
  // Held across the reconnect: commands that took the old client wait here, then go on with it.
  auto held = existing->slot.lock();
  if (held.empty()) {
    utils::log::info(kPluginTarget, "ssh_session 不存在 {}", text);
    return {};
  }
  if ((*held.value())->is_closed()) {
    utils::log::info(kPluginTarget, "reopen_sftp {}", text);
    return logged(connect());
  }
  utils::log::info(kPluginTarget, "sftp 已连接 {}", text);
  return {};
}

utils::Result<void> SftpService::close(const tty::ChannelToken& token) {
  auto client = manager_->remove_sftp_client(token);
  if (!client) return {};
  auto held = client->slot.lock();
  auto connection = held.connection();
  if (!connection) return logged<void>(std::unexpected(connection.error()));
  // A connection that has already gone cannot carry the goodbye.
  if ((*connection)->is_closed()) return logged<void>(utils::fail(std::string(core::ssh::kNotRunningText)));
  (*connection)->disconnect("88");
  utils::log::info(sm::kLogTarget, "sftp 关闭");
  return logged(copies_->remove_watch_dir(token));
}

utils::Result<void> SftpService::open_file(const tty::ChannelToken& token, const std::string& path) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(open_local_copy(**found, path));
}

utils::Result<void> SftpService::open_local_copy(sm::SftpClient& client, const std::string& path) {
  if (!sm::local_copy_name(path)) return utils::fail(std::string(sm::kInvalidFileNameText));
  if (!opener_) return utils::fail("no program is set up to open local copies");
  // The place comes first and the slot after it: a download waiting for a place never holds the slot.
  sm::TransferLimit::Place place(client.transfer_limit);
  const std::string id = sm::temp_file_name();
  auto copy = copies_->make_copy(client.token, path, id);
  if (!copy) return std::unexpected(copy.error());

  // The slot is not held through the download: the panel's other commands go on meanwhile.
  auto session = sm::open_panel_session(client);
  if (!session) {
    copies_->discard(*copy);
    return std::unexpected(session.error());
  }
  auto copied = sm::relay_download(**session,
                                   sm::DownloadRelay{.remote_path = path,
                                                     .save_dir = copy->dir.string(),
                                                     .local_path = copy->file.string(),
                                                     .transfer_id = id,
                                                     .file_name = copy->file_name,
                                                     .state = "下载中"},
                                   client);
  const bool cancelled = sm::clear_transfer_mark(id);
  if (!copied || cancelled) {
    copies_->discard(*copy);
    return copied;
  }
  sm::send_transfer_progress(
      client, sm::TransferProgress{.file_id = id, .file_name = copy->file_name, .state = "下载完成", .progress = "100"});
  if (auto registered = copies_->register_copy(*copy, {.remote_path = path, .token = client.token}); !registered) {
    return registered;
  }
  if (auto opened = opener_->open(copy->file.string()); !opened) {
    // Registered still (the close removes it), but nobody edits it: its changes are not watched.
    copies_->stop_watching(id);
    return opened;
  }
  return copies_->start_watcher();
}

utils::Result<std::vector<module::FileInfo>> SftpService::finish_listing(const ListingRequest& request,
                                                                         const std::string& dir_key,
                                                                         const sm::Listing& entries) {
  auto db = db_.get();
  if (!db) return logged<std::vector<module::FileInfo>>(std::unexpected(db.error()));
  auto rows = list_file_favorites(**db, request.session_id);
  if (!rows) return logged<std::vector<module::FileInfo>>(std::unexpected(rows.error()));
  return sm::convert_file_entries(entries, dir_key, {.show_hidden = request.show_hidden, .only_dirs = request.only_dirs},
                                  favourite_paths(*rows));
}

std::optional<utils::Result<std::vector<module::FileInfo>>> SftpService::list_cached(const ListingRequest& request) {
  if (!manager_->get_sftp_client(request.channel)) {
    auto missing = client(request.channel);
    return utils::Result<std::vector<module::FileInfo>>(std::unexpected(missing.error()));
  }
  if (request.refresh) return std::nullopt;
  const std::string dir_key = sm::directory_key(request.path);
  auto cached = sm::listing_cache().get(request.session_id, dir_key);
  if (!cached) return std::nullopt;
  utils::log::info(sm::kLogTarget, "Cache hit for session: {}, path: {}", request.session_id, dir_key);
  return finish_listing(request, dir_key, *cached);
}

utils::Result<std::vector<module::FileInfo>> SftpService::list(const ListingRequest& request) {
  auto found = client(request.channel);
  if (!found) return std::unexpected(found.error());
  const std::string dir_key = sm::directory_key(request.path);
  if (request.refresh) {
    utils::log::info(sm::kLogTarget, "Refreshing cache for session: {}, path: {}", request.session_id, dir_key);
  } else if (auto cached = sm::listing_cache().get(request.session_id, dir_key)) {
    utils::log::info(sm::kLogTarget, "Cache hit for session: {}, path: {}", request.session_id, dir_key);
    return finish_listing(request, dir_key, *cached);
  } else {
    utils::log::info(sm::kLogTarget, "Cache miss for session: {}, path: {}, fetching from SFTP", request.session_id,
                     dir_key);
  }
  auto entries = sm::read_dir_entries(**found, dir_key);
  if (!entries) return logged<std::vector<module::FileInfo>>(std::unexpected(entries.error()));
  sm::listing_cache().insert(request.session_id, dir_key, *entries);
  return finish_listing(request, dir_key, *entries);
}

utils::Result<std::vector<module::FileInfo>> SftpService::find(const tty::ChannelToken& token, const std::string& dir,
                                                               const std::string& name, const std::string& session_id,
                                                               bool ignore_case) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  // One look-up for all hits; a failed one marks none, as a failed look-up per hit would.
  std::vector<std::string> marked;
  if (auto db = db_.get()) {
    if (auto rows = list_file_favorites(**db, session_id)) marked = favourite_paths(*rows);
  }
  return logged(sm::find_file_list(**found, dir, name, ignore_case, marked));
}

utils::Result<std::vector<FileFavoriteRecord>> SftpService::favorites(const std::string& session_id) {
  auto db = db_.get();
  if (!db) return logged<std::vector<FileFavoriteRecord>>(std::unexpected(db.error()));
  return logged(list_file_favorites(**db, session_id));
}

utils::Result<void> SftpService::toggle_favorite(const std::string& session_id, const std::string& path,
                                                 const std::optional<std::string>& type) {
  return logged(service::toggle_favorite(db_, session_id, path, type));
}

utils::Result<void> SftpService::modify_permissions(const tty::ChannelToken& token, const std::string& path,
                                                    bool recursive, const module::FilePermissions& permissions) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  utils::log::info(sm::kLogTarget, "modify_file_permissions {}->{}", path, utils::json::debug_string(permissions));
  return logged(sm::modify_permissions(**found, path, recursive, permissions));
}

std::string SftpService::generate_chmod_command(const std::string& path, bool recursive,
                                                const module::FilePermissions& permissions) {
  return sm::chmod_command(path, recursive, permissions);
}

utils::Result<void> SftpService::create(const tty::ChannelToken& token, const std::string& dir,
                                        const std::string& name, bool is_dir) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::create_entry(**found, dir, name, is_dir));
}

utils::Result<bool> SftpService::rename(const tty::ChannelToken& token, const std::string& old_path,
                                        const std::string& new_name) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::rename_entry(**found, old_path, new_name));
}

utils::Result<void> SftpService::remove(const tty::ChannelToken& token, const std::string& path, bool is_dir) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::invalidate_dir_cache(**found, path, nullptr, is_dir));
}

utils::Result<std::string> SftpService::get_content(const tty::ChannelToken& token, const std::string& path) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  utils::log::info(sm::kLogTarget, "get_content file_path:{}", path);
  return logged(sm::read_content(**found, path));
}

utils::Result<void> SftpService::update_content(const tty::ChannelToken& token, const std::string& path,
                                                const std::string& content) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  utils::log::info(sm::kLogTarget, "upd_content file_path:{}", path);
  return logged(sm::write_content(**found, path, content));
}

}  // namespace service
